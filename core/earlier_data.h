#pragma once
// Adoption of an earlier install's data: while the data folder has no
// database, the preferences file and the database of the folders that
// earlier versions used (beside the data folder) are copied in.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace tavrin_core::earlier_data {

// Folder names of earlier versions, looked at in this order.
inline constexpr std::array<std::string_view, 2> EARLIER_APPLICATION_IDS{
    "app.tavrin.Tavrin.Beta",
    "app.tavrin.Tavrin.Preview",
};

inline constexpr std::string_view PREFERENCES_FILE_NAME = "preferences.json";
// The database copy while it is made; renamed to the database when complete.
inline constexpr std::string_view COPYING_FILE_NAME = "Tavrin.sqlite.copying";

// The file in the first earlier folder where it exists (any kind of entry,
// following symbolic links), or nothing.
std::optional<std::filesystem::path> earlier_file(const std::filesystem::path& data_folder,
                                                  std::string_view file_name);

// Does nothing when the data folder holds a database. Otherwise creates the
// folder, copies an earlier preferences file unless one is there, and copies
// an earlier database through SQLite's online backup into a temporary name
// (after removing stale journals beside the database's name) that is
// renamed when complete. Only a data folder that cannot be created is an
// error: a file that cannot be adopted is logged and left where it was,
// and start-up goes on without it.
std::expected<void, CommandError> adopt(const std::filesystem::path& data_folder);

}  // namespace tavrin_core::earlier_data
