#pragma once
#include <cstdint>

// Largest request file that is read: far above any real request body, and small enough to hold
// in memory, so a huge or sparse file in a tree cannot exhaust it.
constexpr std::uint64_t kRequestFileLimit = std::uint64_t{16} << 20;
