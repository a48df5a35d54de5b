#pragma once

// The source the framework loads embedded icons and images from.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::framework {

// Where the framework loads icons and images by path. Bytes are read-only
// views that live as long as the program.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Empty for a path that is not there; never an error.
  virtual std::span<const std::byte> load(std::string_view path) const = 0;
  virtual std::vector<std::string> list(std::string_view prefix) const = 0;
};

}  // namespace tavrin::framework
