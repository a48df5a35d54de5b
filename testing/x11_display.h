#pragma once
// A private X server (Xvfb, with XInput 2.2, XTEST, SHAPE and RANDR) for the
// length of a test, optionally with a window manager (openbox) that keeps
// _NET_ACTIVE_WINDOW. While it lives, DISPLAY names it. Each display is new,
// so nothing a window manager left on the root leaks into another test.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/support/process.h"
#include "testing/temp_dir.h"

struct xcb_connection_t;

namespace tavrin_testing {

// Notices a client taking the pointer from a window with a grab, as a window
// manager does when it starts a move or a resize: the server then sends the
// window a LeaveNotify in grab mode. Watching changes nothing on the server.
class PointerGrabWatch {
 public:
  // Whether a grab has taken the pointer from the window since the watch
  // began; reads what the server has sent without waiting.
  bool taken();

 private:
  friend class X11Display;
  std::shared_ptr<xcb_connection_t> connection_;
  bool taken_ = false;
};

class X11Display {
 public:
  struct Options {
    bool window_manager = false;
    // Extensions the server leaves out ("XTEST").
    std::vector<std::string> disabled_extensions = {};
    // Key bindings of openbox's default configuration it is started
    // without ("A-space"), so that those keys reach the applications.
    std::vector<std::string> unbound_keys = {};
  };

  // Why no such display can run here, or nothing when one can.
  static std::optional<std::string> unavailable(const Options& options);
  static std::expected<std::unique_ptr<X11Display>, std::string> start(const Options& options);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  // ":N".
  const std::string& name() const { return name_; }

  // Kills the X server at once, as a crash would (clients see the connection
  // break), and waits until it has ended. No other server takes its
  // display's number while this lasts; an error (and the server left
  // running) when the number cannot be kept here.
  std::expected<void, std::string> kill_server();

  // Runs a client program against this display ({"xprop", "-root"}), for
  // at most 10 s; an error when it fails.
  std::expected<void, std::string> run(const std::vector<std::string>& argv) const;
  // Runs xdotool against this display ("key", "--delay", "50", "105").
  std::expected<void, std::string> xdotool(const std::vector<std::string>& arguments) const;

  // One key press or release through XTEST, on the server once this returns.
  std::expected<void, std::string> fake_key(uint8_t keycode, bool press) const;
  struct FakeKey {
    uint8_t keycode;
    bool press;
  };
  // Key presses and releases through XTEST in one go, as a program types a
  // chord, on the server once this returns.
  std::expected<void, std::string> fake_keys(std::span<const FakeKey> keys) const;

  // Whether another client's grab of the key with these modifiers is refused
  // because some client holds it.
  std::expected<bool, std::string> grab_is_taken(uint8_t keycode, uint16_t modifiers) const;

  // Watches `window` for a grab taking the pointer from it, from the
  // moment this returns.
  std::expected<PointerGrabWatch, std::string> watch_pointer_grab(uint32_t window) const;

  // Rewrites the keyboard map so that no key produces `keysym`.
  std::expected<void, std::string> remove_keysym(uint32_t keysym) const;

  // Focuses the root window and clears _NET_ACTIVE_WINDOW, as when nothing
  // has the focus.
  std::expected<void, std::string> focus_root(bool clear_active_window) const;

 private:
  X11Display() = default;
  TempDir dir_;
  std::string name_;
  std::optional<tavrin_core::support::ChildProcess> server_;
  std::optional<tavrin_core::support::ChildProcess> window_manager_;
  std::unique_ptr<ScopedEnv> display_env_;
  // The killed server's listening socket, which keeps its number.
  int held_socket_ = -1;
  // The connection fake input goes out on, kept so that a key's time is
  // not a connection's set-up; opened again once broken.
  struct KeptInput;
  std::shared_ptr<KeptInput> input_;
};

}  // namespace tavrin_testing
