/*
 * Finds the sqlite3 tool at one fixed path and runs it there for at most thirty seconds; a run
 * that never started and one that exited with a failure give the same empty result.
 */
#include "testing/sqlite_cli.h"

#include <unistd.h>

#include "core/support/process.h"

namespace tavrin_testing {

namespace {
constexpr const char* SQLITE3 = "/usr/bin/sqlite3";
}

bool sqlite3_cli_available() { return access(SQLITE3, X_OK) == 0; }

std::optional<std::string> sqlite3_cli(const std::filesystem::path& file, const std::string& sql) {
  auto result = tavrin_core::support::run_process({SQLITE3, "-batch", file.string(), sql},
                                                  {.env = {}, .timeout = std::chrono::seconds(30)});
  if (!result || !result->success()) return std::nullopt;
  return result->out;
}

}  // namespace tavrin_testing
