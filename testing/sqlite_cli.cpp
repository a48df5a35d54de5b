#include "testing/sqlite_cli.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <vector>

extern char** environ;

namespace tavrin_testing {

namespace {
constexpr const char* SQLITE3 = "/usr/bin/sqlite3";
}

bool sqlite3_cli_available() { return access(SQLITE3, X_OK) == 0; }

std::optional<std::string> sqlite3_cli(const std::filesystem::path& file, const std::string& sql) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);

  std::string path = file.string();
  std::vector<char*> argv = {const_cast<char*>(SQLITE3), const_cast<char*>("-batch"), path.data(),
                             const_cast<char*>(sql.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, SQLITE3, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string output;
  std::array<char, 4096> buffer;
  ssize_t n = 0;
  while ((n = read(out[0], buffer.data(), buffer.size())) > 0) output.append(buffer.data(), n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace tavrin_testing
