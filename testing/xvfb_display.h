/*
 * Runs an X server, and optionally a window manager, as child processes owned by one object.
 * Starting goes in strict order: spawn Xvfb, read the display number it reports through a pipe,
 * then launch openbox on that display and probe until it is ready. The object exists before the
 * first spawn, so an early error return destroys it and its destructor stops whatever is already
 * running.
 */
#pragma once

// A private X display (Xvfb) with an optional window manager (openbox) for
// window-level interface tests. Both are stopped by pid; every wait is bounded.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavrin::testing {

// Runs a program without a shell; false when it fails or outlives `limit`.
inline bool run_bounded(std::vector<std::string> args,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The pointers refer to the strings in args, so args must stay alive and unchanged until the
  // spawn call returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait ends soon and reaps the child instead of
      // leaving a zombie.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Death by a signal counts as failure, just like a non-zero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class XvfbDisplay {
 public:
  static bool available() {
    return run_bounded({"sh", "-c", "command -v Xvfb >/dev/null"}, std::chrono::seconds(5));
  }

  static std::expected<std::unique_ptr<XvfbDisplay>, std::string> start(bool window_manager) {
    auto d = std::unique_ptr<XvfbDisplay>(new XvfbDisplay);
    int fds[2];
    if (pipe(fds) != 0) return std::unexpected("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 5 in the child must match the "-displayfd" argument below.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 5);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args{"Xvfb",        "-displayfd", "5",   "-screen", "0",
                                  "1280x800x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&d->xvfb_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write end so that read reports end of file if Xvfb exits early;
    // otherwise the loop below would wait out its whole deadline.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return std::unexpected("Xvfb could not be started");
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The newline marks the number as complete, since it may arrive in pieces: "1" and then "2\n"
    // give display ":12".
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) > 0) {
        char buf[32];
        auto n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
      }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
      return std::unexpected("Xvfb did not report its display in 10 s");
    d->display_ = ":" + number.substr(0, number.find('\n'));
    if (window_manager) {
      std::vector<std::string> wm{"openbox", "--sm-disable"};
      std::vector<char*> wargv;
      for (auto& a : wm) wargv.push_back(a.data());
      wargv.push_back(nullptr);
      std::vector<std::string> env_strings{"DISPLAY=" + d->display_};
      // The inherited DISPLAY is dropped so that only the new one remains. The comparison covers
      // the first eight characters, so WAYLAND_DISPLAY is kept.
      for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 8) != "DISPLAY=") env_strings.emplace_back(*e);
      std::vector<char*> envp;
      for (auto& e : env_strings) envp.push_back(e.data());
      envp.push_back(nullptr);
      if (posix_spawnp(&d->wm_, "openbox", nullptr, nullptr, wargv.data(), envp.data()) != 0)
        return std::unexpected("openbox could not be started");
      // Openbox claims the root window before it manages new windows; its
      // theme property appears once its start-up has loaded the theme.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // xprop prints an equals sign only when the property has a value, so grep fails until then.
      const std::string probe =
          "xprop -display " + d->display_ + " -root _OB_THEME 2>/dev/null | grep -q '='";
      while (!run_bounded({"sh", "-c", probe})) {
        if (std::chrono::steady_clock::now() > until) return std::unexpected("openbox did not start in 10 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return d;
  }

  ~XvfbDisplay() {
    // The window manager goes first, while its server still runs. A pid of 0 means never started
    // and must be skipped, because kill with 0 would signal the caller's own process group.
    for (pid_t pid : {wm_, xvfb_})
      if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        // Allows up to 200 waits of 10 ms, about 2 s, for a normal exit.
        for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // If the loop already reaped the child, waitpid returns -1 here rather than 0, so no
        // SIGKILL goes to a pid that may have been reused.
        if (waitpid(pid, &status, WNOHANG) == 0) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
        }
      }
  }

  const std::string& display() const { return display_; }

 private:
  XvfbDisplay() = default;
  pid_t xvfb_ = 0;
  pid_t wm_ = 0;
  std::string display_;
};

}  // namespace tavrin::testing
