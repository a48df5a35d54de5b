#pragma once
// A small top-level window of our own on an X display, with WM_CLASS,
// _NET_WM_NAME, WM_NAME and _NET_WM_PID set, and a child window without
// WM_CLASS. It records every key press and release it receives, and on each
// Ctrl+V it reads the CLIPBOARD selection as UTF-8 text, as an editor would.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin_testing {

class X11TestWindow {
 public:
  struct Options {
    std::string instance = "tavrin-test";
    std::string class_name = "TavrinTest";
    std::string title = "Tavrin test window";
    // _NET_WM_PID; nothing leaves it unset.
    std::optional<uint32_t> pid = std::nullopt;
    // Where it asks to be, on the root.
    int16_t x = 0, y = 0;
    uint16_t width = 320, height = 200;
  };

  // A button press, at its root coordinates.
  struct Click {
    int16_t x = 0, y = 0;
    uint8_t button = 0;
    bool operator==(const Click&) const = default;
  };

  struct KeyRecord {
    bool press = false;
    uint8_t keycode = 0;
    uint16_t state = 0;   // modifier mask at the event
    uint32_t keysym = 0;  // first keysym of the keycode

    bool operator==(const KeyRecord&) const = default;
    // A press of Ctrl+V (Shift or not), which makes the window paste.
    bool pastes() const;
  };

  static std::expected<std::unique_ptr<X11TestWindow>, std::string> create(const std::string& display,
                                                                           const Options& options);
  ~X11TestWindow();
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  uint32_t window() const { return window_; }
  uint32_t child() const { return child_; }

  // Gives the input focus to the window, or to its child, directly.
  std::expected<void, std::string> focus(bool child = false);
  // Asks the window manager to activate the window and waits until the root's
  // _NET_ACTIVE_WINDOW names it.
  std::expected<void, std::string> activate(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The key events received so far, once there are at least `count` (or at
  // the time-out, with what there is).
  std::vector<KeyRecord> wait_for_keys(size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The key events received so far, once every event the server queued for
  // the window before the call has been read (nothing at the time-out).
  std::optional<std::vector<KeyRecord>> settled_keys(
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The button presses received so far, once there are at least `count`.
  std::vector<Click> wait_for_clicks(size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The clipboard texts read at each Ctrl+V (nothing for an empty clipboard).
  std::vector<std::optional<std::string>> wait_for_pastes(
      size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  struct Connection;

 private:
  X11TestWindow() = default;
  void run();

  std::unique_ptr<Connection> connection_;
  uint32_t window_ = 0;
  uint32_t child_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyRecord> keys_;
  std::vector<Click> clicks_;
  std::vector<std::optional<std::string>> pastes_;
  std::uint64_t marks_sent_ = 0, marks_read_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace tavrin_testing
