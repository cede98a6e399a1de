#pragma once
// ADC, the byte-oriented LZ compression of UDCO images.

#include <string>

namespace diskimage {

// Throws ImageError when the input is damaged or would give more than `size` bytes
// or fewer.
std::string adcDecompress(const std::string& input, std::size_t size);
std::string adcCompress(const std::string& input);

}  // namespace diskimage
