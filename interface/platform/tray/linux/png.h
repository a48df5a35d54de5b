#pragma once
// PNG in and out of plain RGBA pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "interface/platform/tray/bitmap.h"

namespace tavrin::platform::tray::linux::png {

// Nothing when the bytes are no image.
std::optional<bitmap::Rgba> decode(std::span<const unsigned char> bytes);
// Nothing when the image cannot be encoded.
std::optional<std::vector<std::uint8_t>> encode(const bitmap::Rgba& image);

}  // namespace tavrin::platform::tray::linux::png
