#pragma once
// Small real JPEG pictures for pushed smart events.
#include <string>

namespace devsim {

// A width x height JPEG whose content depends on seed, so different pictures differ.
std::string MakeJpeg(int width, int height, int seed);

}  // namespace devsim
