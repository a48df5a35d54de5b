#include "core/settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/support/fd.h"
#include "core/support/log.h"

namespace tavrin_core::settings {
namespace {

namespace fs = std::filesystem;

std::unexpected<fs::filesystem_error> failure(const char* what, const fs::path& path, int error) {
  return std::unexpected(fs::filesystem_error(what, path, std::error_code(error, std::generic_category())));
}

using support::Fd;

}  // namespace

fs::path temporary_path(const fs::path& path) {
  fs::path out = path;
  out.replace_extension("json.tmp");
  return out;
}

IoResult write_atomically(const fs::path& path, std::string_view bytes) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return std::unexpected(fs::filesystem_error("cannot create the folder", parent, error));
  }
  fs::path temporary = temporary_path(path);
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure("cannot create the temporary file", temporary, errno);
  // Set, not left to the umask; a leftover temporary file keeps its own mode
  // through O_TRUNC.
  if (::fchmod(fd.get(), 0600) != 0) return failure("cannot restrict the temporary file", temporary, errno);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("cannot write the temporary file", temporary, errno);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return failure("cannot flush the temporary file", temporary, errno);
  if (fd.close() != 0) return failure("cannot write the temporary file", temporary, errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    return std::unexpected(fs::filesystem_error("cannot replace the file", temporary, path,
                                                std::error_code(error, std::generic_category())));
  }
  // The rename is durable only once the folder is flushed too; the file is
  // already in place, so a failure here is not the caller's.
  Fd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
    support::log::logger("tavrin_core::settings").debug("cannot flush the folder of {}", path.string());
  }
  return {};
}

}  // namespace tavrin_core::settings
