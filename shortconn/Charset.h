#pragma once
// Conversions between the local character set (the locale's codeset) and UTF-8, via iconv.
#include <optional>
#include <string>

// The locale's codeset (nl_langinfo(CODESET)); the plain C locale's ASCII counts as UTF-8.
std::string LocalCodeset();

// Converts in from one codeset to another. Invalid input gives nullopt; with substitute,
// characters the target lacks become '?', otherwise they also give nullopt.
std::optional<std::string> ConvertCharset(const std::string& in, const std::string& from,
                                          const std::string& to, bool substitute);

// Local set -> UTF-8; empty text when the input is not valid in the local set.
std::string AnsiToUtf8(const std::string& text, const std::string& codeset = LocalCodeset());
// UTF-8 -> local set, missing characters as '?'; empty text when the input is not valid UTF-8.
std::string Utf8ToAnsi(const std::string& text, const std::string& codeset = LocalCodeset());
// Utf8ToAnsi, then every LF becomes CR LF (a CR LF becomes CR CR LF).
std::string ReplyToDisplay(const std::string& utf8Reply,
                           const std::string& codeset = LocalCodeset());

// For showing raw bytes of the local set as UTF-8: never fails, invalid bytes become U+FFFD.
std::string LocalToUtf8Lenient(const std::string& text,
                               const std::string& codeset = LocalCodeset());
// For taking pane text (UTF-8) back to the local set: missing characters become '?'.
std::string Utf8ToLocalLenient(const std::string& utf8,
                               const std::string& codeset = LocalCodeset());
