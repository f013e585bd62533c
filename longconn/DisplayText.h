#pragma once
// What the response pane shows of a received message: long runs without a line break (Base64
// pictures) are shortened, since a multi-megabyte single line freezes a text view.
#include <cstddef>
#include <string>

constexpr std::size_t kDisplayRunLimit = 2048;
// Many short lines cost a text view too (a wrapped 5 MB picture takes a quarter second).
constexpr std::size_t kDisplayTotalLimit = std::size_t{256} * 1024;

// Each line longer than runLimit keeps its first and last runLimit/2 bytes with a marker
// "... [N bytes not shown] ..." between. If the result is still over totalLimit, its first three
// quarters and last quarter (cut at line starts where possible) stay, with a marker line
// between. Text within both limits comes back unchanged.
std::string ShortenForDisplay(const std::string& bytes, std::size_t runLimit = kDisplayRunLimit,
                              std::size_t totalLimit = kDisplayTotalLimit);
