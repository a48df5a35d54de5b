#pragma once
// Wayland compositors for tests. HeadlessSway is a real compositor (sway on
// the headless backend, run as another uid in a user namespace, since sway
// refuses root); HeadlessWeston one without the layer shell; BareWaylandDisplay speaks the core protocol and
// offers no globals at all, as a desktop without any of the extensions we use. Both listen on a socket in a
// private folder; clients connect by its path.

#include <sys/un.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/support/process.h"
#include "testing/temp_dir.h"

struct wl_display;

namespace tavrin_testing {

// A server display listening on a new socket at `path`.
std::expected<wl_display*, std::string> display_on_socket(const std::string& path);

// The address of a socket file; nothing when the path is too long for one.
std::optional<sockaddr_un> unix_address(const std::string& path);

class HeadlessSway {
 public:
  // Why sway cannot run here, or nothing when it can.
  static std::optional<std::string> unavailable();
  struct Options {
    // Off: "xwayland disable", so X11 clients cannot connect at all.
    bool xwayland = true;
  };
  static std::expected<std::unique_ptr<HeadlessSway>, std::string> start();
  static std::expected<std::unique_ptr<HeadlessSway>, std::string> start(const Options& options);
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // The socket's absolute path (a WAYLAND_DISPLAY value).
  std::string socket() const { return (dir_ / "wayland-1").string(); }
  // The environment a client program (wl-copy, wl-paste) needs.
  tavrin_core::support::EnvOverrides client_env() const;
  const std::filesystem::path& runtime_dir() const { return dir_.path(); }
  // swaymsg's output for these arguments against this sway.
  std::expected<std::string, std::string> swaymsg(const std::vector<std::string>& args) const;
  // The view of that application id (or X11 class) in sway's tree, now.
  std::optional<nlohmann::json> view(const std::string& app_id) const;

 private:
  HeadlessSway() = default;
  TempDir dir_;
  std::optional<tavrin_core::support::ChildProcess> sway_;
};

// Weston 10 on its headless backend: a real Wayland desktop without the
// layer shell, data control or virtual input. Runs as root.
class HeadlessWeston {
 public:
  static std::optional<std::string> unavailable();
  static std::expected<std::unique_ptr<HeadlessWeston>, std::string> start();
  ~HeadlessWeston();
  HeadlessWeston(const HeadlessWeston&) = delete;
  HeadlessWeston& operator=(const HeadlessWeston&) = delete;

  std::string socket() const { return (dir_ / "wayland-1").string(); }

 private:
  HeadlessWeston() = default;
  TempDir dir_;
  std::optional<tavrin_core::support::ChildProcess> weston_;
};

class BareWaylandDisplay {
 public:
  static std::expected<std::unique_ptr<BareWaylandDisplay>, std::string> start();
  ~BareWaylandDisplay();
  BareWaylandDisplay(const BareWaylandDisplay&) = delete;
  BareWaylandDisplay& operator=(const BareWaylandDisplay&) = delete;

  std::string socket() const { return (dir_ / "wayland-0").string(); }

 private:
  BareWaylandDisplay() = default;
  TempDir dir_;
  wl_display* display_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavrin_testing
