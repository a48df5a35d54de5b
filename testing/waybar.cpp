/*
 * Runs waybar as a child process on files written to a private folder, and takes screenshots with
 * grim. start() checks the programs, writes config and style, spawns the bar and polls until it is
 * ready or has failed. The returned object holds the process until its destructor stops it.
 * screenshot() needs only a running sway, not a bar.
 */
#include "testing/waybar.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavrin_testing {

namespace {

using namespace std::chrono_literals;
using tavrin_core::support::ChildProcess;

// Asks the bus itself through gdbus, which prints "(true,)" or "(false,)". A call that fails
// counts as not owned, so start() just polls again.
bool watcher_owned(const std::string& bus_address) {
  auto out = tavrin_core::support::run_process(
      {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
       "org.kde.StatusNotifierWatcher"},
      {.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_address}}});
  return out && out->success() && out->out.find("true") != std::string::npos;
}

// A file that does not exist yet reads as empty, which lets start() poll the logs from the first
// moment.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::string> Waybar::unavailable() {
  if (::access("/usr/bin/waybar", X_OK) != 0) return "waybar is not installed (package waybar)";
  if (::access("/usr/bin/grim", X_OK) != 0) return "grim is not installed (package grim)";
  if (::access("/usr/bin/gdbus", X_OK) != 0) return "gdbus is not installed (package libglib2.0-bin)";
  // The bar runs on sway, so whatever rules out sway rules out the bar too.
  return HeadlessSway::unavailable();
}

std::expected<std::unique_ptr<Waybar>, std::string> Waybar::start(const HeadlessSway& sway,
                                                                  const std::string& bus_address) {
  if (auto missing = unavailable()) return std::unexpected(*missing);
  std::unique_ptr<Waybar> bar(new Waybar());
  const auto config = bar->dir_ / "waybar.json";
  const auto style = bar->dir_ / "style.css";
  const auto log = bar->dir_ / "waybar.log";
  // The temporary stream closes at the end of the statement, so the file is complete before waybar
  // reads it. A 32 pixel icon leaves 8 of the bar's 40 pixels free.
  std::ofstream(config) << R"({"layer": "top", "position": "top", "height": )" << kHeight
                        << R"(, "modules-right": ["tray"], "tray": {"icon-size": 32, "spacing": 4}})";
  std::ofstream(style) << "* { border: none; border-radius: 0; min-height: 0; }\n"
                          "window#waybar { background: #202020; }\n";
  ChildProcess::Options options;
  options.env = sway.client_env();
  options.env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus_address});
  options.env.push_back({"NO_AT_BRIDGE", "1"});
  options.env.push_back({"GDK_BACKEND", "wayland"});
  // Home and config folders inside the private one keep the user's own settings out of the run.
  options.env.push_back({"HOME", bar->dir_.path().string()});
  options.env.push_back({"XDG_CONFIG_HOME", (bar->dir_ / "config").string()});
  options.stdout_file = log;
  options.stderr_file = bar->dir_ / "waybar.err";
  auto child =
      ChildProcess::start({"waybar", "-c", config.string(), "-s", style.string(), "-l", "debug"}, options);
  if (!child) return std::unexpected("could not start waybar: " + child.error());
  bar->bar_.emplace(std::move(*child));
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // Searches both files, so it does not matter which stream the message was written to.
  auto configured = [&] {
    return (read_file(log) + read_file(bar->dir_ / "waybar.err")).find("Bar configured") != std::string::npos;
  };
  while (!watcher_owned(bus_address) || !configured()) {
    // A bar that has exited ends the wait at once instead of using up the 15 seconds.
    if (!bar->bar_->running() || std::chrono::steady_clock::now() > deadline)
      return std::unexpected("waybar did not come up: " + read_file(bar->dir_ / "waybar.err") +
                             read_file(log));
    std::this_thread::sleep_for(50ms);
  }
  return bar;
}

std::string Waybar::log() const { return read_file(dir_ / "waybar.log") + read_file(dir_ / "waybar.err"); }

Waybar::~Waybar() {
  // bar_ is empty when start() failed before the process ran.
  if (bar_) bar_->stop(1000ms);
}

std::expected<std::filesystem::path, std::string> screenshot(const HeadlessSway& sway,
                                                             const std::filesystem::path& dir,
                                                             const std::string& name) {
  const auto file = dir / name;
  // A whole output through the software renderer: slow on a busy machine.
  auto out = tavrin_core::support::run_process(
      {"grim", file.string()}, {.env = sway.client_env(), .timeout = std::chrono::seconds(15)});
  // A run that gave no result is reported apart from grim's own failing exit, which carries its
  // error output.
  if (!out) return std::unexpected(out.error().message);
  if (!out->success()) return std::unexpected("grim failed: " + out->err);
  return file;
}

}  // namespace tavrin_testing
