#include "Charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The pivot between the two stages: fixed width, so one code point is always 4 bytes.
const char* const kPivot = "UTF-32LE";

bool IsAsciiName(const std::string& codeset) {
    return codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII" ||
           codeset == "646";
}

class Iconv {
public:
    Iconv(const std::string& to, const std::string& from)
        : m_cd(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (Ok()) iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's own failure value
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

enum class OnBad { Fail, Replace, ReplaceFfd };

// Runs one iconv pass over the whole input. On a byte sequence iconv refuses, onBad decides:
// fail, or emit replacement and skip `skip` input bytes.
bool Run(const Iconv& cd, const std::string& in, std::string& out, OnBad onBad, std::size_t skip,
         const std::string& replacement) {
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char buf[4096];
    for (;;) {
        char* outPtr = buf;
        std::size_t outLeft = sizeof buf;
        const bool flushing = inLeft == 0;
        // A final call with no input writes out any shift state.
        std::size_t rc = flushing ? iconv(cd.Get(), nullptr, nullptr, &outPtr, &outLeft)
                                  : iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft);
        int err = errno;
        out.append(buf, static_cast<std::size_t>(outPtr - buf));
        if (rc != static_cast<std::size_t>(-1)) {
            if (flushing) return true;
            continue;
        }
        if (err == E2BIG) continue;
        if (flushing) return true;
        if (onBad == OnBad::Fail) return false;
        // EILSEQ, or EINVAL for a sequence cut at the end.
        std::size_t n = std::min(skip, inLeft);
        inPtr += n;
        inLeft -= n;
        out += replacement;
    }
}

std::string Canonical(const std::string& codeset) {
    return IsAsciiName(codeset) ? std::string("UTF-8") : codeset;
}

}  // namespace

std::string LocalCodeset() {
    // A program that chose a locale gets its codeset; one still in the C locale (setlocale never
    // called) gets the environment's, read without changing the process's locale.
    const char* current =
        setlocale(LC_CTYPE, nullptr);  // NOLINT(concurrency-mt-unsafe): set only at start
    std::string codeset;
    if (current && std::strcmp(current, "C") != 0 && std::strcmp(current, "POSIX") != 0) {
        codeset = nl_langinfo(CODESET);  // NOLINT(concurrency-mt-unsafe): as above
    } else {
        // Read once: loading the environment's locale costs more than a loopback exchange, and
        // the environment does not change under a running program.
        static const std::string fromEnvironment = [] {
            std::string name;
            if (locale_t env = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
                name = nl_langinfo_l(CODESET, env);
                freelocale(env);
            }
            return name;
        }();
        codeset = fromEnvironment;
    }
    // A console under a bare C locale must still show non-ASCII replies.
    if (codeset.empty() || IsAsciiName(codeset)) return "UTF-8";
    return codeset;
}

std::optional<std::string> ConvertCharset(const std::string& in, const std::string& from,
                                          const std::string& to, bool substitute) {
    // Decoding first tells invalid input (always a failure) from characters that the target
    // lacks (a failure or '?').
    Iconv decode(kPivot, Canonical(from));
    Iconv encode(Canonical(to), kPivot);
    if (!decode.Ok() || !encode.Ok()) return std::nullopt;
    std::string wide;
    wide.reserve(in.size() * 4);
    if (!Run(decode, in, wide, OnBad::Fail, 0, {})) return std::nullopt;
    std::string out;
    out.reserve(in.size());
    if (!Run(encode, wide, out, substitute ? OnBad::Replace : OnBad::Fail, 4, "?"))
        return std::nullopt;
    return out;
}

std::string AnsiToUtf8(const std::string& text, const std::string& codeset) {
    return ConvertCharset(text, codeset, "UTF-8", false).value_or(std::string());
}

std::string Utf8ToAnsi(const std::string& text, const std::string& codeset) {
    return ConvertCharset(text, "UTF-8", codeset, true).value_or(std::string());
}

std::string ReplyToDisplay(const std::string& utf8Reply, const std::string& codeset) {
    std::string local = Utf8ToAnsi(utf8Reply, codeset);
    std::string out;
    out.reserve(local.size() + local.size() / 16);
    for (char c : local) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string LocalToUtf8Lenient(const std::string& text, const std::string& codeset) {
    Iconv decode(kPivot, Canonical(codeset));
    Iconv encode("UTF-8", kPivot);
    if (!decode.Ok() || !encode.Ok()) return {};
    std::string wide;
    wide.reserve(text.size() * 4);
    const std::string replacementChar("\xFD\xFF\x00\x00", 4);  // U+FFFD in UTF-32LE
    Run(decode, text, wide, OnBad::Replace, 1, replacementChar);
    std::string out;
    out.reserve(text.size());
    Run(encode, wide, out, OnBad::Replace, 4, "\xEF\xBF\xBD");
    return out;
}

std::string Utf8ToLocalLenient(const std::string& utf8, const std::string& codeset) {
    Iconv decode(kPivot, "UTF-8");
    Iconv encode(Canonical(codeset), kPivot);
    if (!decode.Ok() || !encode.Ok()) return {};
    std::string wide;
    wide.reserve(utf8.size() * 4);
    Run(decode, utf8, wide, OnBad::Replace, 1, std::string("?\0\0\0", 4));
    std::string out;
    out.reserve(utf8.size());
    Run(encode, wide, out, OnBad::Replace, 4, "?");
    return out;
}
