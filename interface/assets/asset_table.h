#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tavrin::assets {

struct AssetEntry {
  std::string_view path;
  std::span<const std::byte> bytes;
};

// Every embedded file, sorted by path in byte order.
std::span<const AssetEntry> asset_table();

}  // namespace tavrin::assets
