#pragma once
// Runs the sqlite3 command-line tool on a database file, so a test can look
// at the file from outside the process's own connections.

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin_testing {

// True when the sqlite3 tool is installed.
bool sqlite3_cli_available();

// Runs `sqlite3 -batch FILE SQL` without a shell and gives its standard output,
// or nothing when it could not run or exited with a failure.
std::optional<std::string> sqlite3_cli(const std::filesystem::path& file, const std::string& sql);

}  // namespace tavrin_testing
