#pragma once
// The simulated device's own Digest authentication (RFC 7616, qop auth): the challenge it sends
// and the check of the answer. Hashes through OpenSSL, nothing shared with the console.
#include <map>
#include <string>

namespace devsim {

enum class DigestAlgorithm { Md5, Sha256 };

// "MD5" or "SHA-256", as written in the challenge.
const char* DigestAlgorithmName(DigestAlgorithm algorithm);

// Lower-case hex of the algorithm's hash of text.
std::string DigestHex(DigestAlgorithm algorithm, const std::string& text);

// The WWW-Authenticate value: Digest realm, qop "auth", algorithm, nonce, opaque.
std::string DigestChallenge(DigestAlgorithm algorithm, const std::string& realm,
                            const std::string& nonce, const std::string& opaque);

// The parameters of an Authorization value "Digest k=v, k="v"..." by lower-case name; empty
// when the value is not Digest or does not parse.
std::map<std::string, std::string> ParseDigestAuthorization(const std::string& value);

// The response a client with password must send for these parameters.
std::string ExpectedDigestResponse(DigestAlgorithm algorithm, const std::string& password,
                                   const std::string& method,
                                   const std::map<std::string, std::string>& fields);

// 32 random hex characters.
std::string RandomNonce();

}  // namespace devsim
