#pragma once
// Kept recordings of failed dictations live in the data folder's
// `FailedTranscriptionAudio` folder. Paths read from the store are opened or
// removed only when they resolve inside that folder, so a changed row cannot
// point the program at any other file.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin_core::db {

inline constexpr std::string_view FAILED_AUDIO_FOLDER = "FailedTranscriptionAudio";

// The stored path when it is absolute and names a file (not a link) inside
// `data_folder`/FailedTranscriptionAudio once its folders are resolved;
// otherwise nothing.
std::optional<std::filesystem::path> confined_audio_path(const std::filesystem::path& data_folder,
                                                         std::string_view stored);

// Removes the files of these stored paths that lie inside the folder; paths
// outside it and failed removals are logged at warning level and skipped.
void remove_kept_audio(const std::filesystem::path& data_folder, std::span<const std::string> stored_paths);

}  // namespace tavrin_core::db
