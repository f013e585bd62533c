#pragma once
// What the response pane shows of a received message: long runs without a line break (Base64
// pictures) are shortened, since a multi-megabyte single line freezes a text view.
#include <cstddef>
#include <string>

constexpr std::size_t kDisplayRunLimit = 2048;

// Each line longer than runLimit keeps its first and last runLimit/2 bytes with a marker
// "... [N bytes not shown] ..." between; everything else unchanged.
std::string ShortenForDisplay(const std::string& bytes, std::size_t runLimit = kDisplayRunLimit);
