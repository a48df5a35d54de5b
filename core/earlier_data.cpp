/*
 * Brings preferences and a database from an earlier install's folder into a data folder that has
 * no database yet. adopt drives the work: it copies the preferences, then the database, and logs a
 * failure of either without stopping. The database is first written under a temporary name and
 * renamed at the end, so a file under the final name marks a finished adoption. The preferences
 * have to come first, because later starts return as soon as that database exists.
 */
#include "core/earlier_data.h"

#include <initializer_list>
#include <string>
#include <system_error>

#include "core/db/database.h"
#include "core/support/log.h"

namespace tavrin_core::earlier_data {
namespace {

namespace fs = std::filesystem;

// Uses the non-throwing form, which yields false on an error, so a path that can't be examined
// counts as absent.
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
  // A path ending in a separator has no file name, and its parent_path merely drops the separator.
  return folder.has_filename() ? folder : folder.parent_path();
}

}  // namespace

std::optional<fs::path> earlier_file(const fs::path& data_folder, std::string_view file_name) {
  // For "/data/app/" the parent is "/data", so the first candidate lies in
  // "/data/app.tavrin.Tavrin.Beta". With the separator kept, the search would look inside the data
  // folder itself.
  fs::path parent = without_trailing_separator(data_folder).parent_path();
  for (std::string_view id : EARLIER_APPLICATION_IDS) {
    fs::path candidate = parent / id / file_name;
    if (present(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

spdlog::logger& log() { return support::log::logger("tavrin_core::earlier_data"); }

// Preferences already in the data folder win, and having no earlier file counts as success.
std::expected<void, CommandError> adopt_preferences(const fs::path& data_folder) {
  const fs::path preferences = data_folder / PREFERENCES_FILE_NAME;
  if (present(preferences)) return {};
  auto earlier = earlier_file(data_folder, PREFERENCES_FILE_NAME);
  if (!earlier) return {};
  std::error_code error;
  fs::copy_file(*earlier, preferences, error);
  if (error)
    return std::unexpected(io_error("cannot copy the earlier preferences", *earlier, preferences, error));
  // The copy is private, whatever the earlier file allowed.
  fs::permissions(preferences, fs::perms::owner_read | fs::perms::owner_write, error);
  if (error)
    return std::unexpected(io_error("cannot make the earlier preferences private", preferences, error));
  return {};
}

// Removing a file that doesn't exist is no error for fs::remove, so callers can list files that
// may be missing. The first real failure stops the loop and leaves the remaining paths untouched.
std::expected<void, CommandError> remove_each(std::initializer_list<fs::path> paths, const char* what) {
  for (const fs::path& path : paths) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return std::unexpected(io_error(what, path, error));
  }
  return {};
}

// The journals SQLite may leave beside a database file.
std::expected<void, CommandError> remove_journals(const fs::path& file, const char* what) {
  const std::string name = file.string();
  return remove_each({name + "-journal", name + "-wal", name + "-shm"}, what);
}

std::expected<void, CommandError> remove_with_journals(const fs::path& file, const char* what) {
  if (auto removed = remove_each({file}, what); !removed) return removed;
  return remove_journals(file, what);
}

// Clears leftovers, copies, then renames; any failure returns before the final name is taken.
std::expected<void, CommandError> adopt_database(const fs::path& data_folder) {
  auto earlier_database = earlier_file(data_folder, db::DATABASE_FILE_NAME);
  if (!earlier_database) return {};

  const fs::path database = data_folder / db::DATABASE_FILE_NAME;
  const fs::path copying = data_folder / COPYING_FILE_NAME;
  // An unfinished copy, and journals of an earlier database file that is
  // gone: SQLite would replay a stale log over the adopted copy.
  if (auto removed = remove_with_journals(copying, "cannot remove an unfinished copy"); !removed)
    return removed;
  if (auto removed = remove_journals(database, "cannot remove a stale journal"); !removed) return removed;

  if (auto copied = db::Database::copy_file(*earlier_database, copying); !copied) {
    return std::unexpected(CommandError::from(copied.error()));
  }

  std::error_code error;
  // Both names are in the same folder, so the rename needs no second copy, and the database name
  // never refers to a half-written file.
  fs::rename(copying, database, error);
  if (error)
    return std::unexpected(io_error("cannot move the copied database into place", copying, database, error));
  return {};
}

}  // namespace

std::expected<void, CommandError> adopt(const fs::path& data_folder) {
  const fs::path database = data_folder / db::DATABASE_FILE_NAME;
  // Only the database decides: preferences alone don't stop an adoption.
  if (present(database)) return {};

  std::error_code error;
  fs::create_directories(data_folder, error);
  if (error) return std::unexpected(io_error("cannot create the data folder", data_folder, error));

  // A failed adoption must not keep the application from starting: it is
  // logged, the earlier folders stay as they were, and the next start tries
  // again.
  if (auto adopted = adopt_preferences(data_folder); !adopted)
    log().error("the earlier preferences were not adopted: {}", adopted.error().message());
  // Attempted even when the preferences could not be adopted.
  if (auto adopted = adopt_database(data_folder); !adopted) {
    log().error("the earlier database was not adopted: {}", adopted.error().message());
    // Drops the partial copy at once. If that fails too it is only logged, as the next attempt
    // clears the same files before copying.
    if (auto removed =
            remove_with_journals(data_folder / COPYING_FILE_NAME, "cannot remove an unfinished copy");
        !removed)
      log().error("{}", removed.error().message());
  }
  return {};
}

}  // namespace tavrin_core::earlier_data
