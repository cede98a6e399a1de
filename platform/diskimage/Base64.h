#pragma once

#include <optional>
#include <string>

namespace diskimage {

// Encoded in lines of 52 characters, as image property lists carry data.
std::string base64Encode(const std::string& data, const std::string& lineIndent = {});
// Whitespace is skipped; anything else outside the alphabet gives nullopt.
std::optional<std::string> base64Decode(const std::string& text);

}  // namespace diskimage
