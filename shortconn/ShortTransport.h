#pragma once
// How the short connection reaches a device: the authorization scheme, HTTPS and the form an
// address takes inside a URL.
#include <optional>
#include <string>

#include "common/HostAddress.h"

// Basic: the composed Authorization header, as always. Digest: libcurl answers the device's
// challenge (MD5 or SHA-256, qop auth) with the user name and password. Auto: Basic first and,
// when a 401 offers Digest, once more with Digest.
enum class AuthScheme { Basic, Digest, Auto };

// "basic", "digest", "auto" (any letter case); none for anything else.
std::optional<AuthScheme> ParseAuthScheme(const std::string& text);
const char* AuthSchemeName(AuthScheme scheme);  // "Basic", "Digest", "Auto"

using host_address::UrlHostOf;

// Why an HTTPS exchange failed before anything was sent, in words; empty when the failure is
// not one of the certificate or handshake. curlCode is libcurl's result, verifyResult the
// certificate check's result (CURLINFO_SSL_VERIFYRESULT), detail libcurl's error text.
std::string TlsFailureMessage(int curlCode, long verifyResult, const std::string& detail,
                              const std::string& host, const std::string& caFile);
