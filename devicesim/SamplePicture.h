#pragma once
// Small real JPEG pictures for pushed smart events.
#include <string>

namespace devsim {

// A width x height JPEG whose content depends on seed, so different pictures differ.
std::string MakeJpeg(int width, int height, int seed);

// The JPEG with a comment segment holding text right after its start marker: a cheap way to make
// every picture of a rack's events differ. text: at most 65533 bytes.
std::string WithJpegComment(const std::string& jpeg, const std::string& text);

// The first half of the JPEG: starts as a picture, has no end marker, as one cut off on its way.
std::string CutJpeg(const std::string& jpeg);

}  // namespace devsim
