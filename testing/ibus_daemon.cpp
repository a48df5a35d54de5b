/*
 * Runs a private ibus-daemon and drives it through the ibus command line. start() launches the
 * daemon, polls its configuration folder for the address, waits until an engine can be chosen, and
 * then points this process's environment at it. The address found on the way is added to the
 * environment of later ibus commands, so they reach this daemon.
 */
#include "testing/ibus_daemon.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tavrin_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> IbusDaemon::unavailable() {
  if (::access("/usr/bin/ibus-daemon", X_OK) != 0) return "ibus-daemon is not installed (package ibus)";
  if (!fs::exists("/usr/share/m17n/latn-post.mim"))
    return "the m17n engines are not installed (package ibus-m17n)";
  return std::nullopt;
}

// HOME and the XDG folders lie in the temporary folder and the settings backend is in memory,
// which keeps the user's own ibus configuration out of the test. IBUS_ADDRESS is left out until
// start() has found it.
tavrin_core::support::EnvOverrides IbusDaemon::env() const {
  tavrin_core::support::EnvOverrides env = {{"HOME", dir_.path().string()},
                                            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                                            {"GSETTINGS_BACKEND", "memory"}};
  if (!address_.empty()) env.emplace_back("IBUS_ADDRESS", address_);
  return env;
}

std::expected<std::unique_ptr<IbusDaemon>, std::string> IbusDaemon::start() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::unexpected("no DISPLAY for ibus");
  std::unique_ptr<IbusDaemon> ibus(new IbusDaemon());
  auto daemon = tavrin_core::support::ChildProcess::start(
      {"ibus-daemon", "--panel=disable", "--emoji-extension=disable", "--replace", "--cache=none"},
      {.env = ibus->env(), .stdout_file = ibus->dir_ / "ibus.out", .stderr_file = ibus->dir_ / "ibus.err"});
  if (!daemon) return std::unexpected(daemon.error());
  // From here an early return destroys the object, and its destructor stops the daemon.
  ibus->daemon_.emplace(std::move(*daemon));
  // The daemon writes its address under the configuration folder once it listens.
  const fs::path folder = ibus->dir_ / "config" / "ibus" / "bus";
  // One deadline serves both loops below. The second checks it only after use_engine(), which can
  // itself retry for 5 s, so start() may take longer than 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  fs::path address_file;
  while (ibus->address_.empty()) {
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty loop instead of an
    // exception, and the next round looks again.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::ifstream in(entry.path());
      // The prefix is 13 characters long, so "IBUS_ADDRESS=unix:path=/x" yields "unix:path=/x".
      for (std::string line; std::getline(in, line);)
        if (line.rfind("IBUS_ADDRESS=", 0) == 0)
          ibus->address_ = line.substr(13), address_file = entry.path();
    }
    if (!ibus->address_.empty()) break;
    if (!ibus->daemon_->running() || std::chrono::steady_clock::now() > deadline)
      return std::unexpected("ibus-daemon did not start");
    std::this_thread::sleep_for(20ms);
  }
  // An engine can be chosen only once the daemon has loaded its components.
  while (!ibus->use_engine("xkb:us::eng")) {
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected("ibus-daemon does not answer");
    std::this_thread::sleep_for(50ms);
  }
  // Qt's ibus client reads the daemon's address from this file.
  ibus->address_env_ = std::make_unique<ScopedEnv>("IBUS_ADDRESS_FILE", address_file.c_str());
  ibus->module_env_ = std::make_unique<ScopedEnv>("QT_IM_MODULE", "ibus");
  return ibus;
}

std::expected<void, std::string> IbusDaemon::use_engine(const std::string& engine) const {
  // The first choice of an engine whose process is not running yet fails
  // while it starts; what counts is the engine ibus reports afterwards.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::string why;
  // The body runs at least once. The command's exit code is not checked, and its output is kept
  // for the error message. An error from current_engine() compares unequal to the name and so
  // counts as not ready.
  do {
    auto ran = tavrin_core::support::run_process({"ibus", "engine", engine}, {.env = env(), .timeout = 5s});
    if (!ran) return std::unexpected(ran.error().message);
    if (current_engine() == engine) return {};
    why = ran->out + ran->err;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::unexpected("ibus does not use " + engine + ": " + why);
}

std::expected<std::string, std::string> IbusDaemon::current_engine() const {
  auto ran = tavrin_core::support::run_process({"ibus", "engine"}, {.env = env(), .timeout = 5s});
  if (!ran) return std::unexpected(ran.error().message);
  if (!ran->success()) return std::unexpected(ran->err);
  // The command ends its output with a newline, which would spoil the comparison in use_engine().
  std::string out = ran->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The variables go first, so this process no longer points at the daemon by the time it is
// stopped.
IbusDaemon::~IbusDaemon() {
  module_env_.reset();
  address_env_.reset();
  if (daemon_) daemon_->stop();
}

}  // namespace tavrin_testing
