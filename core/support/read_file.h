#pragma once
// Reading a whole file from outside: a regular file only (a named pipe or
// a device is opened without waiting and refused), up to a size limit.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tavrin_core::support {

struct ReadFailure {
  enum class Kind { Open, NotRegular, TooLarge, Read };
  Kind kind = Kind::Open;
  int error = 0;  // errno of Open and Read
};

// The file's bytes, when it is a regular file of at most `limit` bytes
// (also when it grows while it is read).
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, size_t limit);

}  // namespace tavrin_core::support
