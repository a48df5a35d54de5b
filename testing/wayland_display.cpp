/*
 * Brings up three kinds of Wayland server on sockets in private folders: sway and weston as child
 * processes, and a bare libwayland display on a thread of this process. The children are polled by
 * connecting to their socket until one answers, the child exits or ten seconds pass. The bare
 * display listens before its thread starts, so it needs no polling. swaymsg() and view() query a
 * running sway, and the destructors end the process or the thread.
 */
#include "testing/wayland_display.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>

namespace tavrin_testing {

using tavrin_core::support::ChildProcess;

namespace {

// Whether a compositor listens on `path`: its socket file appears at bind,
// a moment before it listens, and a client connecting then is refused.
bool listens(const std::filesystem::path& path) {
  const auto address = unix_address(path.string());
  // A path too long for a socket address counts as not listening, so a caller that polls ends at
  // its deadline.
  if (!address) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Only the result matters: the probe connection is closed again without sending anything.
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

std::optional<std::string> HeadlessSway::unavailable() {
  if (::access("/usr/bin/sway", X_OK) != 0) return "sway is not installed (package sway)";
  if (::access("/usr/bin/unshare", X_OK) != 0) return "unshare is not installed (package util-linux)";
  // sway refuses root, so it runs as another uid in a user namespace; a
  // root that may not make one cannot run it at all.
  static const bool namespaces = [] {
    // The static keeps the answer, so the probe runs once per process. It uses the same uid and
    // gid mapping as start(), with `true` in place of sway.
    tavrin_core::support::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    auto probe = tavrin_core::support::run_process(
        {"unshare", "--user", "--map-user=1000", "--map-group=1000", "true"}, options);
    return probe && probe->success();
  }();
  if (!namespaces)
    return "this system does not allow user namespaces, which sway needs to run as another uid";
  return std::nullopt;
}

std::expected<std::unique_ptr<HeadlessSway>, std::string> HeadlessSway::start() { return start(Options{}); }

std::expected<std::unique_ptr<HeadlessSway>, std::string> HeadlessSway::start(const Options& options_asked) {
  if (auto missing = unavailable()) return std::unexpected(*missing);
  std::unique_ptr<HeadlessSway> sway(new HeadlessSway());
  ::chmod(sway->dir_.path().c_str(), 0700);
  // This file stands in for the installed config. With only a comment in it, Xwayland stays at
  // sway's own default, and the stream closes before sway starts.
  std::ofstream(sway->dir_ / "sway.conf")
      << (options_asked.xwayland ? "# defaults only\n" : "xwayland disable\n");
  ChildProcess::Options options;
  // The headless backend needs no screen, pixman draws on the CPU without a GPU, and the libinput
  // setting lets sway start with no input devices.
  options.env = {{"XDG_RUNTIME_DIR", sway->dir_.path().string()},
                 {"WLR_BACKENDS", "headless"},
                 {"WLR_LIBINPUT_NO_DEVICES", "1"},
                 {"WLR_RENDERER", "pixman"},
                 {"WAYLAND_DISPLAY", ""},
                 {"DISPLAY", ""}};
  options.stderr_file = sway->dir_ / "sway.err";
  // Without a fork option unshare replaces itself with sway, so the process id held here becomes
  // sway's own and stop() reaches it directly.
  auto child = ChildProcess::start({"unshare", "--user", "--map-user=1000", "--map-group=1000", "sway", "-c",
                                    (sway->dir_ / "sway.conf").string()},
                                   options);
  if (!child) return std::unexpected("could not start sway: " + child.error());
  sway->sway_.emplace(std::move(*child));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!listens(sway->socket())) {
    // A child that has exited ends the wait early. Returning here destroys the object, whose
    // destructor stops a sway that is still running.
    if (!sway->sway_->running() || std::chrono::steady_clock::now() > deadline)
      return std::unexpected("sway did not start (see " + (sway->dir_ / "sway.err").string() + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return sway;
}

// The process is stopped in the body, before the members go, so its folder object outlives it.
HeadlessSway::~HeadlessSway() {
  if (sway_) sway_->stop(std::chrono::milliseconds(1000));
}

std::optional<std::string> HeadlessWeston::unavailable() {
  if (::access("/usr/bin/weston", X_OK) != 0) return "weston is not installed (package weston)";
  return std::nullopt;
}

std::expected<std::unique_ptr<HeadlessWeston>, std::string> HeadlessWeston::start() {
  if (auto missing = unavailable()) return std::unexpected(*missing);
  std::unique_ptr<HeadlessWeston> weston(new HeadlessWeston());
  ::chmod(weston->dir_.path().c_str(), 0700);
  ChildProcess::Options options;
  options.env = {{"XDG_RUNTIME_DIR", weston->dir_.path().string()}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}};
  options.stderr_file = weston->dir_ / "weston.err";
  // The socket name must match the one socket() builds. --no-config ignores the user's weston.ini,
  // and an idle time of 0 turns off the idle timeout.
  auto child = ChildProcess::start(
      {"weston", "--backend=headless-backend.so", "--socket=wayland-1", "--no-config", "--idle-time=0"},
      options);
  if (!child) return std::unexpected("could not start weston: " + child.error());
  weston->weston_.emplace(std::move(*child));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The lock file is looked for first, so no connection is tried until it exists.
  while (!std::filesystem::exists(weston->dir_ / "wayland-1.lock") || !listens(weston->socket())) {
    if (!weston->weston_->running() || std::chrono::steady_clock::now() > deadline)
      return std::unexpected("weston did not start (see " + (weston->dir_ / "weston.err").string() + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return weston;
}

HeadlessWeston::~HeadlessWeston() {
  if (weston_) weston_->stop(std::chrono::milliseconds(1000));
}

std::optional<sockaddr_un> unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero: sun_path has 108 bytes on Linux, so 107 characters
  // fit and 108 are refused. The copy below takes that zero along.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Finds the IPC socket by its prefix, because sway puts its uid and process id into the name.
std::expected<std::string, std::string> HeadlessSway::swaymsg(const std::vector<std::string>& args) const {
  std::string socket;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    if (entry.path().filename().string().starts_with("sway-ipc.")) socket = entry.path().string();
  if (socket.empty()) return std::unexpected(std::string("sway has no IPC socket"));
  std::vector<std::string> argv{"swaymsg", "-s", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = tavrin_core::support::run_process(argv, {client_env(), std::chrono::seconds(10)});
  if (!ran) return std::unexpected(ran.error().message);
  // Both streams go into the error, so the reason is kept whichever one it was written to.
  if (!ran->success()) return std::unexpected("swaymsg: " + ran->err + ran->out);
  return ran->out;
}

namespace {

// Searches depth first, the node itself before its children. Once something is found, the check at
// the top makes the remaining calls return at once, so the first match stays.
void find_view(const nlohmann::json& node, const std::string& app_id, std::optional<nlohmann::json>& found) {
  if (!node.is_object() || found) return;
  for (const char* key : {"app_id", "class"})
    if (node.contains(key) && node[key].is_string() && node[key] == app_id) found = node;
  // Sway lists floating windows apart from tiled ones, so both lists are walked.
  for (const char* children : {"nodes", "floating_nodes"})
    if (node.contains(children))
      for (const auto& child : node[children]) find_view(child, app_id, found);
}

}  // namespace

std::optional<nlohmann::json> HeadlessSway::view(const std::string& app_id) const {
  auto tree = swaymsg({"-t", "get_tree", "-r"});
  if (!tree) return std::nullopt;
  std::optional<nlohmann::json> found;
  // Parsing without exceptions turns bad JSON into a discarded value. That is not an object, so
  // the search finds nothing.
  find_view(nlohmann::json::parse(*tree, nullptr, false), app_id, found);
  return found;
}

tavrin_core::support::EnvOverrides HeadlessSway::client_env() const {
  // An absolute WAYLAND_DISPLAY is used as it is, without being joined to the runtime folder.
  return {{"XDG_RUNTIME_DIR", dir_.path().string()}, {"WAYLAND_DISPLAY", socket()}, {"DISPLAY", ""}};
}

// Binds the socket here, so the path alone decides where it is and the process environment stays
// untouched. The caller owns the returned display.
std::expected<wl_display*, std::string> display_on_socket(const std::string& path) {
  const auto address = unix_address(path);
  if (!address) return std::unexpected("socket path too long: " + path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  // Binding fails if something already exists at the path.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(fd, 8) != 0) {
    // Saved first, since close() may change errno.
    const int code = errno;
    ::close(fd);
    return std::unexpected(std::string("bind: ") + std::strerror(code));
  }
  wl_display* display = wl_display_create();
  // After success the display owns the descriptor and closes it when destroyed. On failure it is
  // still ours to close.
  if (display == nullptr || wl_display_add_socket_fd(display, fd) != 0) {
    ::close(fd);
    if (display != nullptr) wl_display_destroy(display);
    return std::unexpected(std::string("could not create a Wayland display"));
  }
  return display;
}

std::expected<std::unique_ptr<BareWaylandDisplay>, std::string> BareWaylandDisplay::start() {
  std::unique_ptr<BareWaylandDisplay> bare(new BareWaylandDisplay());
  auto display = display_on_socket(bare->socket());
  if (!display) return std::unexpected(display.error());
  // Set before the thread starts, because the thread reads it without a lock.
  bare->display_ = *display;
  BareWaylandDisplay* self = bare.get();
  bare->thread_ = std::thread([self] {
    wl_event_loop* loop = wl_display_get_event_loop(self->display_);
    while (!self->stop_) {
      // The 20 ms limit bounds how long an idle loop takes to notice stop_, so the destructor
      // needs no way to wake it.
      wl_event_loop_dispatch(loop, 20);
      // Replies wait in client buffers until flushed; without this a client's round trip could
      // hang.
      wl_display_flush_clients(self->display_);
    }
  });
  return bare;
}

// The thread is joined first, because a libwayland display must not be used from two threads at
// once. If start() failed early, there is no thread to join and display_ is null.
BareWaylandDisplay::~BareWaylandDisplay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_ != nullptr) {
    // Destroying a display does not destroy its clients, so they go first.
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }
}

}  // namespace tavrin_testing
