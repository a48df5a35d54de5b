/*
 * Opens a path, checks on the open descriptor that it is a regular file within the limit, then
 * reads it to the end in 64 KiB pieces. Checking the descriptor instead of the path means that the
 * checks describe the very file that is read.
 */
#include "core/support/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/support/fd.h"

namespace tavrin_core::support {

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, size_t limit) {
  using Kind = ReadFailure::Kind;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(ReadFailure{Kind::Open, errno});
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(ReadFailure{Kind::Read, errno});
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadFailure{Kind::NotRegular, 0});
  if (static_cast<size_t>(info.st_size) > limit) return std::unexpected(ReadFailure{Kind::TooLarge, 0});
  std::string text;
  text.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(ReadFailure{Kind::Read, errno});
    if (got == 0) return text;
    // The size from fstat is only a first check; testing before the append keeps text within the
    // limit.
    if (text.size() + static_cast<size_t>(got) > limit)
      return std::unexpected(ReadFailure{Kind::TooLarge, 0});
    text.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace tavrin_core::support
