/*
 * Both writers put the bytes in a temporary file beside the destination and rename it into place,
 * so a reader of the path sees the old content or the new, not a mixture. They first create the
 * parent folder, then open the temporary file, then hand the descriptor to a shared routine that
 * writes, flushes, closes and renames in that order. They differ in the temporary name, fixed or
 * random, and in whether a failure removes that file.
 */
#include "core/settings/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/support/fd.h"
#include "core/support/log.h"

namespace tavrin_core::settings {
namespace {

namespace fs = std::filesystem;

// Takes the errno value as an argument, so the caller reads it before a later system call can
// change it.
std::unexpected<fs::filesystem_error> failure(const char* what, const fs::path& path, int error) {
  return std::unexpected(fs::filesystem_error(what, path, std::error_code(error, std::generic_category())));
}

using support::Fd;

}  // namespace

// Only the last extension is swapped: "preferences.json.unreadable" gives
// "preferences.json.json.tmp", which does not collide with the temporary file of
// "preferences.json" itself.
fs::path temporary_path(const fs::path& path) {
  fs::path out = path;
  out.replace_extension("json.tmp");
  return out;
}

namespace {

// Writes the bytes to the open temporary file, flushes it and renames it
// over the path; the temporary file is removed when `remove_on_failure`.
IoResult finish(Fd fd, const fs::path& temporary, const fs::path& path, std::string_view bytes,
                bool remove_on_failure) {
  // `error` is copied from errno at the call, before unlink can overwrite it.
  auto fail = [&](const char* what, int error) {
    if (remove_on_failure) ::unlink(temporary.c_str());
    return failure(what, temporary, error);
  };
  // Set, not left to the umask; a leftover temporary file keeps its own mode
  // through O_TRUNC.
  if (::fchmod(fd.get(), 0600) != 0) return fail("cannot restrict the temporary file", errno);
  // A write may take fewer bytes than asked. With 10 bytes and a first result of 4, the next round
  // writes 6 from offset 4; an interrupted call is repeated from the same offset.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write the temporary file", errno);
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return fail("cannot flush the temporary file", errno);
  // Closing can still report a write error, so it is checked while the old file is in place.
  if (fd.close() != 0) return fail("cannot write the temporary file", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    if (remove_on_failure) ::unlink(temporary.c_str());
    return std::unexpected(fs::filesystem_error("cannot replace the file", temporary, path,
                                                std::error_code(error, std::generic_category())));
  }
  // The rename is durable only once the folder is flushed too; the file is
  // already in place, so a failure here is not the caller's.
  fs::path parent = path.parent_path();
  // A bare file name has an empty parent, which stands for the current folder.
  Fd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
    support::log::logger("tavrin_core::settings").debug("cannot flush the folder of {}", path.string());
  }
  return {};
}

// A folder that already exists is a success, and a path without a parent has nothing to create.
IoResult create_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return std::unexpected(fs::filesystem_error("cannot create the folder", parent, error));
  return {};
}

}  // namespace

IoResult write_atomically(const fs::path& path, std::string_view bytes) {
  if (auto created = create_parent(path); !created) return created;
  fs::path temporary = temporary_path(path);
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure("cannot create the temporary file", temporary, errno);
  return finish(std::move(fd), temporary, path, bytes, false);
}

IoResult write_beside(const fs::path& path, std::string_view bytes) {
  if (auto created = create_parent(path); !created) return created;
  std::random_device entropy;
  // Only a name collision is retried, with a fresh name of 16 hex digits, up to 16 attempts in all
  // (0 to 15); any other error returns at once.
  for (int attempt = 0;; ++attempt) {
    fs::path temporary = path;
    temporary += fmt::format(".{:08x}{:08x}.tmp", entropy(), entropy());
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The exclusive open proves that this call created the file, so removing it on failure
    // destroys nobody else's data.
    if (fd.get() >= 0) return finish(std::move(fd), temporary, path, bytes, true);
    if (errno != EEXIST || attempt == 15)
      return failure("cannot create the temporary file", temporary, errno);
  }
}

}  // namespace tavrin_core::settings
