#pragma once
// Child processes without a shell: each argument is passed as it is, the
// program is found through PATH, and every wait is bounded. A child runs in a
// process group of its own, so a time-out kills it together with whatever it
// started.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin_core::support {

// Variables added to (or replacing those of) the caller's environment.
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

struct ProcessOptions {
  EnvOverrides env;
  // The whole run: start, output and exit.
  std::chrono::milliseconds timeout{2000};
  // Read as standard input instead of an empty one.
  std::optional<std::filesystem::path> stdin_file = std::nullopt;
};

struct ProcessResult {
  int exit_code = -1;  // the exit status, when the child exited
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;

  bool success() const { return signal == 0 && exit_code == 0; }
};

struct ProcessError {
  enum class Kind { Spawn, TimedOut, Io };
  Kind kind;
  std::string message;  // the system's text for Spawn and Io
};

// Runs `argv` (argv[0] is looked up through PATH) with an empty standard
// input (or `stdin_file`), capturing standard output and standard error. When the child has
// not exited within the time-out, its process group is killed.
std::expected<ProcessResult, ProcessError> run_process(const std::vector<std::string>& argv,
                                                       const ProcessOptions& options = {});

// A long-running child, stopped by its pid when the owner goes. Its standard
// input is empty unless `stdin_file` names one; its output goes to the named files (or is discarded).
class ChildProcess {
 public:
  struct Options {
    EnvOverrides env;
    std::optional<std::filesystem::path> stdout_file;
    std::optional<std::filesystem::path> stderr_file;
    std::optional<std::filesystem::path> stdin_file = std::nullopt;
  };

  static std::expected<ChildProcess, std::string> start(const std::vector<std::string>& argv,
                                                        const Options& options);

  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }
  // True while the child has not exited (reaps it when it has).
  bool running();
  // SIGTERM to its process group, then SIGKILL after `grace`; reaps it.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace tavrin_core::support
