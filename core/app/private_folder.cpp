/*
 * Creates a folder with its missing parents and takes them back unless the caller keeps them.
 * create() climbs from the target to the first path that exists, makes the missing ones downwards
 * and records each in made_. The destructor reads that list backwards, so it also undoes a
 * create() that stopped halfway.
 */
#include "core/app/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <ranges>
#include <system_error>

#include "core/support/log.h"

namespace tavrin_core::app {

namespace {

namespace fs = std::filesystem;

std::unexpected<fs::filesystem_error> failure(const fs::path& path, int error) {
  return std::unexpected(fs::filesystem_error("cannot create the data folder", path,
                                              std::error_code(error, std::generic_category())));
}

}  // namespace

PrivateFolder::~PrivateFolder() {
  if (made_.empty()) return;
  std::error_code error;
  fs::remove_all(made_.back(), error);
  if (error) {
    support::log::logger("tavrin_core::app")
        .warn("could not remove the unfinished data folder {}: {}", made_.back().string(), error.message());
    return;
  }
  for (const fs::path& parent : made_ | std::views::reverse | std::views::drop(1)) {
    if (!fs::remove(parent, error)) return;  // not empty any more, or gone
  }
}

std::expected<void, fs::filesystem_error> PrivateFolder::create(const fs::path& folder) {
  fs::path target = folder.lexically_normal();
  // "a/b/" has an empty file name; its parent path "a/b" is the folder meant.
  if (target.filename().empty() && target.has_parent_path()) target = target.parent_path();
  std::vector<fs::path> missing;  // innermost first
  for (fs::path at = target; !at.empty();) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0) break;
    if (errno != ENOENT) return failure(at, errno);
    missing.push_back(at);
    fs::path parent = at.parent_path();
    if (parent == at) break;
    at = std::move(parent);
  }
  for (const fs::path& at : missing | std::views::reverse) {
    // With only /a present, /a/b/c gives the missing list c, b: b is made with 0777, then c with
    // 0700.
    bool last = at == missing.front();
    if (::mkdir(at.c_str(), last ? 0700 : 0777) != 0) {
      if (errno == EEXIST && !last) continue;  // made meanwhile by someone else
      return failure(at, errno);
    }
    // Recorded before the chmod, so a folder whose chmod fails is still removed.
    made_.push_back(at);
    if (last && ::chmod(at.c_str(), 0700) != 0) return failure(at, errno);
  }
  if (missing.empty()) {
    std::error_code error;
    if (!fs::is_directory(target, error)) return failure(target, error ? error.value() : ENOTDIR);
  }
  return {};
}

}  // namespace tavrin_core::app
