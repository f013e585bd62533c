/*
 * Maps the authorization-scheme option text to AuthScheme and back, and turns a failed HTTPS
 * exchange into one sentence for the user. Parsing lowercases the text first, so any letter case
 * matches. TlsFailureMessage looks first at libcurl's result code. For a verification failure it
 * then looks at the OpenSSL verify result, and after that at libcurl's error text.
 */
#include "ShortTransport.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <cctype>
#include <cstring>

namespace {

// Takes a copy, so the caller's string is unchanged; the cast to unsigned char keeps std::tolower
// defined for bytes above 127.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// None has no name here, so "none" gives nullopt like any unknown word; "DIGEST" and "Digest" both
// give Digest.
std::optional<AuthScheme> ParseAuthScheme(const std::string& text) {
    const std::string name = Lower(text);
    if (name == "basic") return AuthScheme::Basic;
    if (name == "digest") return AuthScheme::Digest;
    if (name == "auto") return AuthScheme::Auto;
    return std::nullopt;
}

const char* AuthSchemeName(AuthScheme scheme) {
    switch (scheme) {
    case AuthScheme::Basic: return "Basic";
    case AuthScheme::Digest: return "Digest";
    case AuthScheme::Auto: return "Auto";
    case AuthScheme::None: return "None";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return "Basic";
}

std::string TlsFailureMessage(int curlCode, long verifyResult, const std::string& detail,
                              const std::string& host, const std::string& caFile) {
    const std::string sent = "; nothing was sent.";
    const std::string lowered = Lower(detail);
    switch (curlCode) {
    case CURLE_PEER_FAILED_VERIFICATION:
        // Verify results not listed break out to the text check below rather than returning.
        switch (verifyResult) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "HTTPS: the device's certificate has expired" + sent;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "HTTPS: the device's certificate is not valid yet" + sent;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return "HTTPS: the device's certificate is self-signed and not trusted (give its "
                   "CA file, or skip verification for a lab device)" +
                   sent;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "HTTPS: the device's certificate is signed by an unknown CA" + sent;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "HTTPS: the device's certificate is for another name than " + host + sent;
        default: break;
        }
        // libcurl checks the name itself after the chain passed.
        if (lowered.find("subject name") != std::string::npos ||
            lowered.find("does not match") != std::string::npos)
            return "HTTPS: the device's certificate is for another name than " + host + sent;
        return "HTTPS: the device's certificate was not accepted (" + detail + ")" + sent;
    case CURLE_SSL_CACERT_BADFILE: return "HTTPS: the CA file " + caFile + " cannot be read" + sent;
    case CURLE_SSL_CONNECT_ERROR:
        return "HTTPS: the TLS handshake with the device failed" +
               (detail.empty() ? std::string() : " (" + detail + ")") + sent;
    // Any other libcurl code gives an empty string, meaning the failure is not one of these TLS
    // cases.
    default: return {};
    }
}
