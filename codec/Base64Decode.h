#pragma once
// Lenient Base64 decoding of picture data.
#include <cstddef>

// Decodes length characters of text into out, which holds at least length bytes. CR and LF are
// skipped where a group would begin; other characters outside the alphabet count as 0; '=' ends
// a group in its third or fourth place. Never reads past text+length nor writes past out+length.
//
// Where well-formed input never goes:
// - a group with '=' is the end of the data: whatever follows it (line breaks, blanks, a second
//   Base64 text) is ignored;
// - a final group cut short by the end of the text decodes like a padded one: two characters
//   give one byte, three give two, a lone character gives nothing.
// Returns the number of bytes written (at most 3 for every 4 characters consumed).
std::size_t Base64Decode(const char* text, std::size_t length, unsigned char* out);
