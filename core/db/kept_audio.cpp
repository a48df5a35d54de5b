/*
 * Decides which stored recording paths may be touched, and deletes those that qualify. Removal
 * passes each stored path through the confinement check and acts only on the resolved path it
 * gives back, not on the stored text. A refused path or a failed deletion is logged and the loop
 * goes on to the next one.
 */
#include "core/db/kept_audio.h"

#include <algorithm>
#include <system_error>

#include "core/support/log.h"

namespace tavrin_core::db {

namespace {

// Compares whole path components, so "/a/bc" is not within "/a/b", while a folder counts as within
// itself.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto [outer_end, inner_it] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end();
}

}  // namespace

std::optional<std::filesystem::path> confined_audio_path(const std::filesystem::path& data_folder,
                                                         std::string_view stored) {
  std::filesystem::path path(stored);
  if (stored.empty() || !path.is_absolute() || !path.has_filename()) return std::nullopt;
  auto name = path.filename();
  if (name == "." || name == "..") return std::nullopt;

  std::error_code error;
  auto folder = std::filesystem::weakly_canonical(data_folder / FAILED_AUDIO_FOLDER, error);
  if (error) return std::nullopt;
  // Only the parent is resolved here; resolving the full path would follow a link at the file
  // itself and hide it from the symlink test below.
  auto parent = std::filesystem::weakly_canonical(path.parent_path(), error);
  if (error || !is_within(parent, folder)) return std::nullopt;

  auto resolved = parent / name;
  // The file itself must not be a link that leads elsewhere.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(resolved, error))) return std::nullopt;
  return resolved;
}

void remove_kept_audio(const std::filesystem::path& data_folder, std::span<const std::string> stored_paths) {
  auto& log = support::log::logger("tavrin_core::db");
  for (const auto& stored : stored_paths) {
    auto path = confined_audio_path(data_folder, stored);
    if (!path) {
      log.warn("not removing audio outside {}: {}", FAILED_AUDIO_FOLDER, stored);
      continue;
    }
    std::error_code error;
    // A file that is already gone leaves `error` clear, so nothing is logged for it.
    std::filesystem::remove(*path, error);
    if (error) log.warn("could not remove kept audio {}: {}", path->string(), error.message());
  }
}

}  // namespace tavrin_core::db
