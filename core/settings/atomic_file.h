#pragma once
// Whole-file replacement that never leaves a half-written file behind.

#include <expected>
#include <filesystem>
#include <string_view>

namespace tavrin_core::settings {

using IoResult = std::expected<void, std::filesystem::filesystem_error>;

// The sibling written first: the extension replaced by "json.tmp"
// ("preferences.json" gives "preferences.json.tmp").
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Creates the missing parent folders, writes the bytes to the temporary
// sibling (mode 0600), flushes it to disk and renames it over the path. On failure the
// file at the path is untouched; a temporary file may stay behind and is
// overwritten by the next write.
IoResult write_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same through a temporary file of a unique name beside the path
// ("{name}.{random}.tmp", created exclusively, never following a link), so
// that no other file is touched; the temporary file is removed on failure.
// For destinations the user chose.
IoResult write_beside(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tavrin_core::settings
