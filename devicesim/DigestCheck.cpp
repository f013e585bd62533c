/*
 * Builds the simulated device's Digest challenge and checks a client's answer against it.
 * DigestChallenge writes the challenge around a nonce, typically one from RandomNonce.
 * ParseDigestAuthorization splits the client's Authorization value into parameters keyed by
 * lower-cased name. ExpectedDigestResponse rehashes those parameters with the known password, so
 * the caller can compare the result with the client's response field. All hashing goes through
 * DigestHex, which runs OpenSSL's one-shot digest and turns the result into lower-case hex.
 */
#include "DigestCheck.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <memory>
#include <random>

namespace devsim {

namespace {

// Each byte becomes two characters, high nibble first: 0xA7 gives 10 → 'a' and 7 → '7', so "a7".
// The output is always twice count long.
std::string Hex(const unsigned char* bytes, unsigned int count) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < count; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

void SkipSpaces(const std::string& text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

}  // namespace

const char* DigestAlgorithmName(DigestAlgorithm algorithm) {
    return algorithm == DigestAlgorithm::Sha256 ? "SHA-256" : "MD5";
}

std::string DigestHex(DigestAlgorithm algorithm, const std::string& text) {
    // Any value other than Sha256 selects MD5.
    const EVP_MD* md = algorithm == DigestAlgorithm::Sha256 ? EVP_sha256() : EVP_md5();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest yields an empty string rather than partial hex.
    if (EVP_Digest(text.data(), text.size(), out, &length, md, nullptr) != 1) return {};
    return Hex(out, length);
}

std::string DigestChallenge(DigestAlgorithm algorithm, const std::string& realm,
                            const std::string& nonce, const std::string& opaque) {
    return "Digest realm=\"" + realm +
           "\", qop=\"auth\", algorithm=" + DigestAlgorithmName(algorithm) + ", nonce=\"" + nonce +
           "\", opaque=\"" + opaque + "\"";
}

std::map<std::string, std::string> ParseDigestAuthorization(const std::string& value) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    SkipSpaces(value, at);
    // The scheme word must be exactly "Digest" followed by one space. Lower-case "digest", or
    // "Digest" with nothing after it, yields an empty map.
    if (value.compare(at, 6, "Digest") != 0 || value.size() < at + 7 || value[at + 6] != ' ')
        return {};
    at += 7;
    while (at < value.size()) {
        SkipSpaces(value, at);
        const std::size_t eq = value.find('=', at);
        if (eq == std::string::npos) return {};
        std::string name = value.substr(at, eq - at);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        at = eq + 1;
        SkipSpaces(value, at);
        std::string v;
        // Quoted values may hold commas. A backslash takes the next character literally, so "a\"b"
        // becomes a"b.
        if (at < value.size() && value[at] == '"') {
            ++at;
            for (; at < value.size() && value[at] != '"'; ++at) {
                if (value[at] == '\\' && at + 1 < value.size()) ++at;
                v += value[at];
            }
            if (at >= value.size()) return {};  // unterminated
            ++at;
        } else {
            // An unquoted value runs to the next comma, with trailing blanks cut: nc=00000001 ,
            // qop=auth gives nc "00000001".
            const std::size_t end = value.find(',', at);
            v = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
            at = end == std::string::npos ? value.size() : end;
        }
        // A repeated name keeps its last value.
        fields[name] = v;
        SkipSpaces(value, at);
        if (at < value.size()) {
            if (value[at] != ',') return {};
            ++at;
        }
    }
    return fields;
}

std::string ExpectedDigestResponse(DigestAlgorithm algorithm, const std::string& password,
                                   const std::string& method,
                                   const std::map<std::string, std::string>& fields) {
    // An absent parameter counts as empty text instead of failing the check.
    auto field = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    // HA1 hashes username:realm:password and HA2 hashes method:uri. The response hashes
    // HA1:nonce:nc:cnonce:qop:HA2, all with the chosen algorithm.
    const std::string ha1 =
        DigestHex(algorithm, field("username") + ":" + field("realm") + ":" + password);
    const std::string ha2 = DigestHex(algorithm, method + ":" + field("uri"));
    return DigestHex(algorithm, ha1 + ":" + field("nonce") + ":" + field("nc") + ":" +
                                    field("cnonce") + ":" + field("qop") + ":" + ha2);
}

std::string RandomNonce() {
    unsigned char bytes[16];
    // When OpenSSL cannot supply random bytes, std::random_device fills the 16 bytes instead, so
    // 32 hex characters are always returned.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device rd;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rd());
    }
    return Hex(bytes, sizeof bytes);
}

}  // namespace devsim
