#include "core/earlier_data.h"

#include <string>
#include <system_error>

#include "core/db/database.h"

namespace tavrin_core::earlier_data {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

CommandError io_error(const char* what, const fs::path& path, std::error_code error) {
  return CommandError::from(fs::filesystem_error(what, path, error));
}

CommandError io_error(const char* what, const fs::path& from, const fs::path& to, std::error_code error) {
  return CommandError::from(fs::filesystem_error(what, from, to, error));
}

// "/data/app/" names the same folder as "/data/app".
fs::path without_trailing_separator(const fs::path& folder) {
  return folder.has_filename() ? folder : folder.parent_path();
}

}  // namespace

std::optional<fs::path> earlier_file(const fs::path& data_folder, std::string_view file_name) {
  fs::path parent = without_trailing_separator(data_folder).parent_path();
  for (std::string_view id : EARLIER_APPLICATION_IDS) {
    fs::path candidate = parent / id / file_name;
    if (present(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<void, CommandError> adopt(const fs::path& data_folder) {
  const fs::path database = data_folder / db::DATABASE_FILE_NAME;
  if (present(database)) return {};

  std::error_code error;
  fs::create_directories(data_folder, error);
  if (error) return std::unexpected(io_error("cannot create the data folder", data_folder, error));

  const fs::path preferences = data_folder / PREFERENCES_FILE_NAME;
  if (!present(preferences)) {
    if (auto earlier = earlier_file(data_folder, PREFERENCES_FILE_NAME)) {
      fs::copy_file(*earlier, preferences, error);
      if (error)
        return std::unexpected(io_error("cannot copy the earlier preferences", *earlier, preferences, error));
      // The copy is private, whatever the earlier file allowed.
      fs::permissions(preferences, fs::perms::owner_read | fs::perms::owner_write, error);
      if (error)
        return std::unexpected(io_error("cannot make the earlier preferences private", preferences, error));
    }
  }

  auto earlier_database = earlier_file(data_folder, db::DATABASE_FILE_NAME);
  if (!earlier_database) return {};

  const fs::path copying = data_folder / COPYING_FILE_NAME;
  // An unfinished copy, with any journal SQLite left beside it.
  for (std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path leftover = copying.string() + std::string(suffix);
    fs::remove(leftover, error);
    if (error) return std::unexpected(io_error("cannot remove an unfinished copy", leftover, error));
  }

  if (auto copied = db::Database::copy_file(*earlier_database, copying); !copied) {
    return std::unexpected(CommandError::from(copied.error()));
  }

  fs::rename(copying, database, error);
  if (error)
    return std::unexpected(io_error("cannot move the copied database into place", copying, database, error));
  return {};
}

}  // namespace tavrin_core::earlier_data
