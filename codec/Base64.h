#pragma once
// Base64 encoding (RFC 4648 section 4, standard alphabet, '=' padding).
#include <cstddef>
#include <string>

class CBase64 {
public:
    // CR LF is inserted after every nLineLength output characters.
    int nLineLength = 2147483647;

    std::string Encode(const void* data, std::size_t length) const;
};

// Encodes the bytes of text with the encoder; any length.
std::string EncodeBase64Text(const CBase64& encoder, const std::string& text);
