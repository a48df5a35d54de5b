/*
 * Finds and lists embedded files in the sorted table from asset_table, handing out spans over its
 * bytes.
 */
#include "interface/assets/assets.h"

#include <algorithm>

#include "interface/assets/asset_table.h"

namespace tavrin::assets {

std::optional<std::span<const std::byte>> Assets::get(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  auto table = asset_table();
  // The search relies on the table's byte order and gives the first path not below the key. That
  // may be another file, hence the equality check after it.
  auto it = std::lower_bound(table.begin(), table.end(), std::string_view(key),
                             [](const AssetEntry& e, std::string_view k) { return e.path < k; });
  if (it == table.end() || it->path != key) return std::nullopt;
  return it->bytes;
}

// A missing file and an empty one both give an empty span; get tells them apart.
std::span<const std::byte> Assets::load(std::string_view path) const {
  return get(path).value_or(std::span<const std::byte>{});
}

std::vector<std::string> Assets::list(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& e : asset_table())
    if (e.path.starts_with(prefix)) out.emplace_back(e.path);
  return out;
}

std::vector<std::span<const std::byte>> Assets::load_fonts() {
  std::vector<std::span<const std::byte>> out;
  for (const auto& e : asset_table())
    if (e.path.starts_with("fonts/")) out.push_back(e.bytes);
  return out;
}

}  // namespace tavrin::assets
