#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interface/framework/asset_source.h"

namespace tavrin::assets {

// The embedded fonts and icons, served without copying.
class Assets final : public framework::AssetSource {
 public:
  static std::optional<std::span<const std::byte>> get(std::string_view path);
  std::span<const std::byte> load(std::string_view path) const override;
  std::vector<std::string> list(std::string_view prefix) const override;
  // The bytes of every file under "fonts/", in table order.
  static std::vector<std::span<const std::byte>> load_fonts();
};

}  // namespace tavrin::assets
