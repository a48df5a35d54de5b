/*
 * Starts a private Xvfb server, with openbox on request, and acts on it as an ordinary X client.
 * start() launches the server, reads the display number it picked, and returns only once a window
 * manager it was asked for handles a test window; the later calls use the name found there. Calls
 * that speak the X protocol open a connection of their own through open(), except fake_keys(),
 * which keeps one behind a mutex. kill_server() holds on to the dead server's socket, and the
 * destructor then clears the files left under that number.
 */
#include "testing/x11_display.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "core/platform/x11.h"

namespace tavrin_testing {

namespace {

using namespace std::chrono_literals;
namespace x11 = tavrin_core::platform::x11;

// The error check comes first because xcb_connect returns an object even when it fails, and that
// object has no setup to read a root from. The pointer owns the connection from the start, so the
// early return frees it too.
std::expected<x11::Connection, std::string> open(const std::string& display) {
  int screen = 0;
  x11::ConnectionPtr connection(xcb_connect(display.c_str(), &screen));
  if (auto broken = x11::connection_error(connection.get())) return std::unexpected(*broken);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
  return x11::Connection{.connection = std::move(connection), .root = root};
}

// Whether the window manager manages a new window within `wait`. openbox
// ignores windows mapped while it is still starting, even after it has set
// its root properties, so only a managed window shows that it is ready.
bool manages_a_window(const std::string& display, std::chrono::milliseconds wait) {
  auto connection = open(display);
  if (!connection) return false;
  xcb_connection_t* c = connection->get();
  // The probe needs no cleanup: the server destroys it when the connection closes on return.
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, connection->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c, probe);
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (x11::property(c, probe, "WM_STATE")) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// openbox's default configuration without the bindings of `keys`, written
// where openbox looks first under `config_home`.
std::expected<void, std::string> write_openbox_config(const std::filesystem::path& config_home,
                                                      const std::vector<std::string>& keys) {
  const std::filesystem::path source = "/etc/xdg/openbox/rc.xml";
  std::ifstream in(source, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + source.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& key : keys) {
    // Cuts from the opening tag through the closing one. With the tag at 100 and "</keybind>" (10
    // characters) at 150, 60 characters go. A missing opening tag makes `end` npos as well, so one
    // check covers both failures. Only the first binding of a key is removed.
    const auto start = text.find("<keybind key=\"" + key + "\">");
    const auto end = start == std::string::npos ? start : text.find("</keybind>", start);
    if (end == std::string::npos) return std::unexpected("openbox's configuration binds no " + key);
    text.erase(start, end + std::string_view("</keybind>").size() - start);
  }
  std::filesystem::create_directories(config_home / "openbox");
  std::ofstream out(config_home / "openbox" / "rc.xml", std::ios::binary);
  out << text;
  // The stream buffers its output, so a failed write may show only once it is flushed.
  if (!out.flush()) return std::unexpected("cannot write openbox's configuration");
  return {};
}

// The listening socket that `pid` holds on the abstract name of display
// `number`, duplicated into this process.
std::expected<int, std::string> take_abstract_listener(pid_t pid, const std::string& number) {
  // The kernel prints the leading NUL of an abstract name as "@", so display 99 is listed as
  // "@/tmp/.X11-unix/X99". The "@" also tells it from the socket file of the same path.
  const std::string name = "@/tmp/.X11-unix/X" + number;
  std::optional<std::string> inode;
  std::ifstream table("/proc/net/unix");
  std::string line;
  // The first line of the table holds column titles.
  std::getline(table, line);
  while (!inode && std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, node, path;
    // Unnamed sockets have no last column; `path` then stays empty and cannot match.
    fields >> slot >> refs >> protocol >> flags >> type >> state >> node >> path;
    // Listening (SO_ACCEPTCON), not one of its accepted connections.
    if (path == name && flags == "00010000") inode = node;
  }
  if (!inode) return std::unexpected("no socket listens on " + name);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return std::unexpected(std::string("pidfd_open: ") + std::strerror(errno));
  // The links in /proc/PID/fd name a socket by its inode, such as "socket:[12345]", which ties the
  // table's entry to a descriptor number of the server.
  const std::string wanted = "socket:[" + *inode + "]";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // A descriptor closed during the walk reads as an empty link and is passed over.
    if (std::filesystem::read_symlink(entry.path(), ec).string() != wanted) continue;
    const int target = std::stoi(entry.path().filename().string());
    const int taken = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
    // Saved at once, since close() may overwrite errno.
    const int failure = errno;
    ::close(pidfd);
    if (taken < 0) return std::unexpected(std::string("pidfd_getfd: ") + std::strerror(failure));
    // The caller owns this descriptor. It refers to the same open socket as the server's own, so a
    // shutdown through it takes effect for both.
    return taken;
  }
  ::close(pidfd);
  return std::unexpected("the X server holds no descriptor of " + name);
}

}  // namespace

std::optional<std::string> X11Display::unavailable(const Options& options) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return "Xvfb is not installed (package xvfb)";
  if (options.window_manager && ::access("/usr/bin/openbox", X_OK) != 0) return "openbox is not installed";
  if (!options.unbound_keys.empty() && ::access("/etc/xdg/openbox/rc.xml", R_OK) != 0)
    return "openbox's default configuration is missing";
  return std::nullopt;
}

// The display is owned from the first step, so each early return runs the destructor, which stops
// whatever was already started.
std::expected<std::unique_ptr<X11Display>, std::string> X11Display::start(const Options& options) {
  if (auto missing = unavailable(options)) return std::unexpected(*missing);
  std::unique_ptr<X11Display> display(new X11Display());
  // fake_keys() uses this without a null check, so it must exist before a display is handed out.
  display->input_ = std::make_shared<KeptInput>();
  const auto number_file = display->dir_ / "display";
  // "-displayfd 1" makes the server choose a free number and write it to its standard output, here
  // a file. Without "-noreset" it would reset itself whenever its last client left, which the
  // short connections made here would often cause.
  std::vector<std::string> argv = {"Xvfb",        "-displayfd", "1",   "-screen", "0",
                                   "1280x800x24", "-nolisten",  "tcp", "-noreset"};
  for (const std::string& extension : options.disabled_extensions) {
    argv.push_back("-extension");
    argv.push_back(extension);
  }
  auto server = tavrin_core::support::ChildProcess::start(
      argv, {.env = {}, .stdout_file = number_file, .stderr_file = display->dir_ / "xvfb.err"});
  if (!server) return std::unexpected("could not start Xvfb: " + server.error());
  display->server_.emplace(std::move(*server));
  // One limit for both waits: the time Xvfb takes is no longer available to openbox.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::ifstream in(number_file);
    std::string line;
    // good() is false when the line ended at the end of the file instead of a newline. A
    // half-written "1" of "12" is thus read again later, not taken as display :1.
    if (std::getline(in, line) && !line.empty() && in.good()) {
      display->name_ = ":" + line;
      break;
    }
    if (!display->server_->running() || std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("Xvfb did not start (see " + (display->dir_ / "xvfb.err").string() + ")");
    }
    std::this_thread::sleep_for(5ms);
  }
  display->display_env_ = std::make_unique<ScopedEnv>("DISPLAY", display->name_.c_str());

  if (options.window_manager) {
    const auto home = display->dir_ / "home";
    std::filesystem::create_directories(home);
    if (!options.unbound_keys.empty()) {
      // This folder has to match the XDG_CONFIG_HOME given to openbox below, or the bindings would
      // stay.
      if (auto written = write_openbox_config(home / ".config", options.unbound_keys); !written)
        return std::unexpected(written.error());
    }
    auto manager = tavrin_core::support::ChildProcess::start(
        {"openbox", "--sm-disable"}, {.env = {{"DISPLAY", display->name_},
                                              {"HOME", home.string()},
                                              {"XDG_CONFIG_HOME", (home / ".config").string()},
                                              {"XDG_CACHE_HOME", (home / ".cache").string()},
                                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                                      .stdout_file = display->dir_ / "openbox.out",
                                      .stderr_file = display->dir_ / "openbox.err"});
    if (!manager) return std::unexpected("could not start openbox: " + manager.error());
    display->window_manager_.emplace(std::move(*manager));
    // Each try maps a new probe, because one that openbox ignored while starting would not be
    // picked up later. A try lasts up to 300 ms, so the wait can run slightly past the deadline.
    while (!manages_a_window(display->name_, 300ms)) {
      if (!display->window_manager_->running() || std::chrono::steady_clock::now() > deadline) {
        return std::unexpected("openbox did not start");
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  return display;
}

X11Display::~X11Display() {
  // The window manager is a client of the server, so it is stopped while its display still exists.
  if (window_manager_) window_manager_->stop();
  if (server_) server_->stop();
  display_env_.reset();
  if (held_socket_ >= 0) {
    // What the killed server left, while its number is still kept.
    std::error_code ec;
    // For ":99" this is "/tmp/.X99-lock". Both files go before the socket is closed: once the name
    // is free, a new server could take the number, and these would be its files.
    std::filesystem::remove("/tmp/.X" + name_.substr(1) + "-lock", ec);
    std::filesystem::remove("/tmp/.X11-unix/X" + name_.substr(1), ec);
    ::close(held_socket_);
  }
}

std::expected<void, std::string> X11Display::kill_server() {
  if (!server_) return {};
  // Xvfb -displayfd takes the first number whose abstract socket it can
  // bind, lock file or not. This process keeps the server's listening
  // socket past its end, shut down, so that the name stays bound and every
  // client is refused, as by a server that is gone.
  auto kept = take_abstract_listener(server_->pid(), name_.substr(1));
  // On failure nothing has been killed. The socket must be taken first, because a dead process has
  // no descriptors left to copy.
  if (!kept) return std::unexpected(kept.error());
  held_socket_ = *kept;
  ::shutdown(held_socket_, SHUT_RDWR);
  ::kill(server_->pid(), SIGKILL);
  while (server_->running()) std::this_thread::sleep_for(2ms);
  return {};
}

// `argv` must not be empty, as its first entry names the program in the errors. Failing to run and
// running without success are reported apart, the latter with the program's error output.
std::expected<void, std::string> X11Display::run(const std::vector<std::string>& argv) const {
  auto result = tavrin_core::support::run_process(argv, {.env = {{"DISPLAY", name_}}, .timeout = 10s});
  if (!result) return std::unexpected(argv.front() + " did not run: " + result.error().message);
  if (!result->success()) return std::unexpected(argv.front() + " failed: " + result->err);
  return {};
}

std::expected<void, std::string> X11Display::xdotool(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(argv);
}

std::expected<void, std::string> X11Display::fake_key(uint8_t keycode, bool press) const {
  const FakeKey key{keycode, press};
  // The span points at a local, which is fine because fake_keys() is done with it on return.
  return fake_keys(std::span(&key, 1));
}

// The connection that fake_keys() keeps between calls, so that a key press does not pay for
// connecting each time. Access it only with the mutex held.
struct X11Display::KeptInput {
  std::mutex mutex;
  std::optional<x11::Connection> connection;
};

// Sends the events in the order given, under one lock, so chords from two threads do not mix.
// {105, true}, {105, false} is one tap of keycode 105. An empty list only makes the round trip.
std::expected<void, std::string> X11Display::fake_keys(std::span<const FakeKey> keys) const {
  std::lock_guard lock(input_->mutex);
  auto& kept = input_->connection;
  // A connection that broke since the last call is replaced here instead of failing this call.
  if (kept && x11::connection_error(kept->get())) kept.reset();
  if (!kept) {
    auto connection = open(name_);
    if (!connection) return std::unexpected(connection.error());
    kept = std::move(*connection);
  }
  xcb_connection_t* c = kept->get();
  for (const FakeKey& key : keys)
    xcb_test_fake_input(c, key.press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key.keycode, XCB_CURRENT_TIME,
                        kept->root, 0, 0, 0);
  // A round trip: the server has handled the events when its answer comes.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (auto broken = x11::connection_error(c)) {
    // Dropped so that the next call connects afresh.
    kept.reset();
    return std::unexpected(*broken);
  }
  return {};
}

// Finds out by trying the grab itself. If it succeeds, nobody held the key, and the server
// releases it when the connection closes on return; until then another client's grab of the same
// key fails.
std::expected<bool, std::string> X11Display::grab_is_taken(uint8_t keycode, uint16_t modifiers) const {
  auto connection = open(name_);
  if (!connection) return std::unexpected(connection.error());
  xcb_void_cookie_t cookie = xcb_grab_key_checked(connection->get(), 0, connection->root, modifiers, keycode,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  xcb_generic_error_t* failure = xcb_request_check(connection->get(), cookie);
  if (failure == nullptr) return false;
  // The server answers a grab that another client holds with an access error. Other errors, such
  // as a keycode out of range, say nothing about the grab and are returned as failures.
  const bool taken = failure->error_code == XCB_ACCESS;
  std::string text = x11::error(*failure);
  std::free(failure);
  if (!taken) return std::unexpected(text);
  return true;
}

std::expected<PointerGrabWatch, std::string> X11Display::watch_pointer_grab(uint32_t window) const {
  auto connection = open(name_);
  if (!connection) return std::unexpected(connection.error());
  PointerGrabWatch watch;
  // The watch takes the connection over, because the event selection below lasts only as long as
  // the client that made it.
  watch.connection_ = std::shared_ptr<xcb_connection_t>(connection->connection.release(), xcb_disconnect);
  xcb_connection_t* c = watch.connection_.get();
  // Other clients' selections on the window stay as they are.
  const uint32_t mask = XCB_EVENT_MASK_LEAVE_WINDOW;
  // Checked, so that a window that does not exist is reported here and not as a watch that never
  // sees anything.
  xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask);
  if (xcb_generic_error_t* refused = xcb_request_check(c, cookie)) {
    std::string text = x11::error(*refused);
    std::free(refused);
    return std::unexpected(text);
  }
  return watch;
}

// Empties the queue without blocking. The answer is sticky: once a grab was seen, later calls
// return true even after it ended.
bool PointerGrabWatch::taken() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
    // The mask removes the bit that marks events sent by other clients. The mode tells a leave
    // caused by a grab from the pointer simply moving out.
    if ((event->response_type & 0x7f) == XCB_LEAVE_NOTIFY &&
        reinterpret_cast<xcb_leave_notify_event_t*>(event)->mode == XCB_NOTIFY_MODE_GRAB)
      taken_ = true;
    std::free(event);
  }
  return taken_;
}

std::expected<void, std::string> X11Display::remove_keysym(uint32_t keysym) const {
  auto connection = open(name_);
  if (!connection) return std::unexpected(connection.error());
  xcb_connection_t* c = connection->get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  // Keycodes 8 to 255, for example, give 248, which fits the byte the request has for it.
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  xcb_generic_error_t* failure = nullptr;
  xcb_get_keyboard_mapping_reply_t* reply =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), &failure);
  if (reply == nullptr) {
    std::free(failure);
    return std::unexpected("could not read the keyboard map");
  }
  const uint8_t per = reply->keysyms_per_keycode;
  // Copied because the array lies inside the reply, which is freed next. It is one flat table,
  // `per` keysyms for each keycode in turn.
  std::vector<xcb_keysym_t> keysyms(
      xcb_get_keyboard_mapping_keysyms(reply),
      xcb_get_keyboard_mapping_keysyms(reply) + xcb_get_keyboard_mapping_keysyms_length(reply));
  std::free(reply);
  for (xcb_keysym_t& value : keysyms) {
    // Zero is NoSymbol. Each place that holds the keysym is cleared, shifted positions included,
    // so no key can type it.
    if (value == keysym) value = 0;
  }
  // Writes the whole table back with the same `count` and `per`, since the request expects exactly
  // count times per keysyms.
  xcb_void_cookie_t cookie =
      xcb_change_keyboard_mapping_checked(c, count, setup->min_keycode, per, keysyms.data());
  if (xcb_generic_error_t* refused = xcb_request_check(c, cookie)) {
    std::string text = x11::error(*refused);
    std::free(refused);
    return std::unexpected(text);
  }
  return {};
}

std::expected<void, std::string> X11Display::focus_root(bool clear_active_window) const {
  auto connection = open(name_);
  if (!connection) return std::unexpected(connection.error());
  xcb_connection_t* c = connection->get();
  if (clear_active_window) {
    const std::string name = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    if (atom == nullptr) return std::unexpected("could not intern _NET_ACTIVE_WINDOW");
    // The property stays in place with the value None, which says that no window is active.
    const uint32_t none = XCB_NONE;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, connection->root, atom->atom, XCB_ATOM_WINDOW, 32, 1,
                        &none);
    std::free(atom);
  }
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, connection->root, XCB_CURRENT_TIME);
  // The focus request has no reply of its own. This round trip makes sure the server has handled
  // it before the caller goes on.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (auto broken = x11::connection_error(c)) return std::unexpected(*broken);
  return {};
}

}  // namespace tavrin_testing
