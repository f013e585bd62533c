#pragma once
// Lenient Base64 decoding of picture data.
#include <cstddef>

// Decodes length characters of text into out, which holds at least length bytes. CR and LF are
// skipped where a group would begin; other characters outside the alphabet count as 0; '=' ends
// a group in its third or fourth place. Never reads past text+length nor writes past out+length.
// Returns the number of bytes written.
std::size_t Base64Decode(const char* text, std::size_t length, unsigned char* out);
