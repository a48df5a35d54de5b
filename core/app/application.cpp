/*
 * Finds the application's data folder from the environment, falling back to the user database for
 * the home folder; it only works out the path and does not create it.
 */
#include "core/app/application.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavrin_core::app {

namespace {

namespace fs = std::filesystem;

// A relative or empty value counts as unset; for "" the first character is the terminator, not
// "/".
std::optional<fs::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> home_folder() {
  if (auto home = absolute_from_environment("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, so 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // pw_dir points into buffer, so it is copied into a path before buffer goes away.
  return fs::path(found->pw_dir);
}

}  // namespace

std::optional<fs::path> data_directory() {
  std::optional<fs::path> data_home = absolute_from_environment("XDG_DATA_HOME");
  if (!data_home) {
    auto home = home_folder();
    if (!home) return std::nullopt;
    data_home = *home / ".local" / "share";
  }
  return *data_home / APPLICATION_ID;
}

}  // namespace tavrin_core::app
