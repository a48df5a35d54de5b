#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::base64 {

std::string encode(std::span<const unsigned char> bytes);
// Nothing unless `text` is the canonical encoding of some bytes (padding
// present, unused bits zero, no other characters).
std::optional<std::vector<unsigned char>> decode(std::string_view text);

}  // namespace tavrin_core::base64
