/*
 * Starts programs through posix_spawnp in two ways. `run_process` collects both output streams
 * through pipes and waits for the exit, all under one deadline. `ChildProcess` sends output to
 * files or /dev/null and leaves the child running, to be polled with `running` and ended with
 * `stop`. Both use `SpawnSetup`, which gives the child a process group of its own, so signals to
 * the negative pid also reach descendants that stay in the group.
 */
#include "core/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/support/fd.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace tavrin_core::support {

namespace {

using Clock = std::chrono::steady_clock;

std::string system_text(int error) { return std::strerror(error); }

// The caller's environment with the overrides put in place.
class Environment {
 public:
  explicit Environment(const EnvOverrides& overrides) {
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      std::string_view name = text.substr(0, text.find('='));
      bool replaced = false;
      // An overridden entry is left out instead of being followed by a second one, so the child
      // sees one value per name: PATH=/bin with an override of /opt leaves only PATH=/opt.
      for (const auto& [key, value] : overrides) replaced = replaced || key == name;
      if (!replaced) entries_.emplace_back(text);
    }
    for (const auto& [key, value] : overrides) entries_.push_back(key + "=" + value);
    // Pointers are taken only once `entries_` is complete, since growing the vector moves the
    // strings and would leave earlier pointers dangling.
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Signal mask and ignored signals survive an exec. The child therefore gets an empty mask and
    // the default SIGPIPE, whatever the calling thread has set.
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // Group 0 means a new group numbered like the child's pid, which the kills by negative pid
    // rely on.
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void open(int fd, const std::string& path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0644);
  }
  void dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

  // The pid, or the system's error number.
  std::expected<pid_t, int> spawn(const std::vector<std::string>& argv, const EnvOverrides& env) {
    if (argv.empty()) return std::unexpected(EINVAL);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    Environment environment(env);
    pid_t pid = -1;
    // The error number is the return value, not errno. A program name without a slash is searched
    // for in PATH.
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions_, &attributes_, args.data(), environment.get());
    if (rc != 0) return std::unexpected(rc);
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::expected<std::pair<Fd, Fd>, int> make_pipe() {
  int fds[2];
  // Close-on-exec keeps the original ends out of spawned programs; a stray write end there would
  // hold back end of file. The copies dup2 makes in the child do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

void fill_status(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Waiting without a deadline is possible because SIGKILL cannot be caught or ignored. The wait
// also removes the zombie and is repeated when a signal interrupts it.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int milliseconds_until(Clock::time_point deadline) {
  // Rounds up, so that 0.4 ms left waits 1 ms instead of reporting a timeout too early. A deadline
  // already past gives 0, and poll then only looks.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::expected<ProcessResult, ProcessError> run_process(const std::vector<std::string>& argv,
                                                       const ProcessOptions& options) {
  auto deadline = Clock::now() + options.timeout;
  auto out_pipe = make_pipe();
  auto err_pipe = make_pipe();
  if (!out_pipe || !err_pipe) {
    return std::unexpected(
        ProcessError{ProcessError::Kind::Io, system_text(out_pipe ? err_pipe.error() : out_pipe.error())});
  }
  auto [out_read, out_write] = std::move(*out_pipe);
  auto [err_read, err_write] = std::move(*err_pipe);

  SpawnSetup setup;
  setup.open(STDIN_FILENO, options.stdin_file ? options.stdin_file->string() : "/dev/null", O_RDONLY);
  setup.dup(out_write.get(), STDOUT_FILENO);
  setup.dup(err_write.get(), STDERR_FILENO);
  auto pid = setup.spawn(argv, options.env);
  if (!pid) return std::unexpected(ProcessError{ProcessError::Kind::Spawn, system_text(pid.error())});
  // The parent must drop its write ends, or the reads below would never see end of file.
  out_write.reset();
  err_write.reset();

  ProcessResult result;
  // Slot 0 is standard output and slot 1 standard error. Both are drained together, since a child
  // blocked on one full pipe could not finish the other.
  Fd* readers[2] = {&out_read, &err_read};
  std::string* targets[2] = {&result.out, &result.err};
  char buffer[4096];
  while (out_read.get() >= 0 || err_read.get() >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    int index[2];
    for (int i = 0; i < 2; ++i) {
      if (readers[i]->get() < 0) continue;
      fds[count] = {readers[i]->get(), POLLIN, 0};
      // Maps the poll slot back to its stream: once standard output is closed, fds[0] is standard
      // error and index[0] is 1.
      index[count++] = i;
    }
    int ready = ::poll(fds, count, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      int error = errno;
      kill_and_reap(*pid);
      return std::unexpected(ProcessError{ProcessError::Kind::Io, system_text(error)});
    }
    if (ready == 0) {
      kill_and_reap(*pid);
      return std::unexpected(ProcessError{ProcessError::Kind::TimedOut, "timed out"});
    }
    for (nfds_t k = 0; k < count; ++k) {
      // Any event leads to a read, not just POLLIN, because a hang-up may come alone and the read
      // then returns 0.
      if (fds[k].revents == 0) continue;
      int i = index[k];
      ssize_t n = ::read(readers[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        targets[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        readers[i]->reset();
      }
    }
  }

  // Both streams are closed; the child is about to exit (or has closed them
  // and goes on running, which the deadline covers).
  for (;;) {
    int status = 0;
    // Does not block, so that the deadline is checked between tries.
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      fill_status(status, result);
      return result;
    }
    if (done < 0 && errno != EINTR) {
      return std::unexpected(ProcessError{ProcessError::Kind::Io, system_text(errno)});
    }
    if (Clock::now() >= deadline) {
      kill_and_reap(*pid);
      return std::unexpected(ProcessError{ProcessError::Kind::TimedOut, "timed out"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::expected<ChildProcess, std::string> ChildProcess::start(const std::vector<std::string>& argv,
                                                             const Options& options) {
  SpawnSetup setup;
  setup.open(STDIN_FILENO, options.stdin_file ? options.stdin_file->string() : "/dev/null", O_RDONLY);
  auto output = [&](int fd, const std::optional<std::filesystem::path>& file) {
    if (file) {
      // An existing file is emptied, so it holds only this child's output.
      setup.open(fd, file->string(), O_WRONLY | O_CREAT | O_TRUNC);
    } else {
      setup.open(fd, "/dev/null", O_WRONLY);
    }
  };
  output(STDOUT_FILENO, options.stdout_file);
  output(STDERR_FILENO, options.stderr_file);
  auto pid = setup.spawn(argv, options.env);
  // An empty `argv` has no first element to name, so it is checked before the message is built.
  if (!pid) return std::unexpected(argv.empty() ? "no program" : argv[0] + ": " + system_text(pid.error()));
  return ChildProcess(*pid);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before the other is taken over. Setting the source to -1
    // leaves one owner to signal and reap.
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

bool ChildProcess::running() {
  if (pid_ < 0) return false;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  // A match means the child has just been reaped; ECHILD means there is no such child left to wait
  // for. The pid is forgotten in both cases, as the system may reuse the number.
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  // Reaps a child that has already exited, so the signal below is not sent to a stale pid.
  if (!running()) return;
  ::kill(-pid_, SIGTERM);
  auto deadline = Clock::now() + grace;
  // Looks every 5 ms whether SIGTERM was enough; after `grace` the whole group gets SIGKILL.
  while (Clock::now() < deadline) {
    if (!running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill_and_reap(pid_);
  pid_ = -1;
}

}  // namespace tavrin_core::support
