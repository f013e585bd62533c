#pragma once
// How the short connection reaches a device: the authorization scheme, HTTPS and the form an
// address takes inside a URL.
#include <optional>
#include <string>

#include "common/HostAddress.h"

// Basic: the composed Authorization header, as always. Digest: asks without credentials, then
// libcurl answers the device's Digest challenge (MD5 or SHA-256, qop auth) with the user name
// and password. Auto: asks without credentials, then answers Digest when the 401 offers it, else
// Basic when it offers Basic or no scheme at all. None: what an attempt without credentials
// reports; never chosen.
enum class AuthScheme { Basic, Digest, Auto, None };

// "basic", "digest", "auto" (any letter case); none for anything else.
std::optional<AuthScheme> ParseAuthScheme(const std::string& text);
const char* AuthSchemeName(AuthScheme scheme);  // "Basic", "Digest", "Auto", "None"

using host_address::UrlHostOf;

// Why an HTTPS exchange failed before anything was sent, in words; empty when the failure is
// not one of the certificate or handshake. curlCode is libcurl's result, verifyResult the
// certificate check's result (CURLINFO_SSL_VERIFYRESULT), detail libcurl's error text.
std::string TlsFailureMessage(int curlCode, long verifyResult, const std::string& detail,
                              const std::string& host, const std::string& caFile);
