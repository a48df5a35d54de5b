#pragma once
// Runs a program without a shell and collects what it writes.

#include <chrono>
#include <string>
#include <vector>

namespace tavrin_testing {

struct CommandResult {
  int exit_code = -1;  // -1 when it could not start, was killed or ran out of time
  std::string output;  // standard output and standard error together
};

// `argv[0]` is looked up on PATH unless it holds a "/". The program is killed
// when it runs longer than `limit`.
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tavrin_testing
