#pragma once
// mousepad editing a file on the X display that DISPLAY names, activated by
// the window manager. Its title gains "*" when its buffer changes and loses
// it when the file is written (ctrl+s), which shows on its top-level window
// as a change of _NET_WM_NAME.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/support/process.h"

namespace tavrin_testing {

class X11Mousepad {
 public:
  // Why mousepad cannot run here, or nothing when it can.
  static std::optional<std::string> unavailable();
  // Opens `file` (created empty when missing) in a mousepad of its own and
  // waits until its window is the active one.
  static std::expected<std::unique_ptr<X11Mousepad>, std::string> open(const std::filesystem::path& file);
  ~X11Mousepad();
  X11Mousepad(const X11Mousepad&) = delete;
  X11Mousepad& operator=(const X11Mousepad&) = delete;

  uint32_t window() const { return window_; }
  const std::filesystem::path& file() const { return file_; }

  // The instant the title is seen with its modified mark; nothing at the
  // time-out. Sleeps on the X connection between title changes.
  std::optional<std::chrono::steady_clock::time_point> wait_until_modified(std::chrono::milliseconds limit);
  // Waits until the title has lost the mark, once the file is written.
  bool wait_until_saved(std::chrono::milliseconds limit);
  // The window's title.
  std::string title() const;

  struct Connection;

 private:
  X11Mousepad();
  bool wait_for_title(bool modified, std::chrono::milliseconds limit);

  std::unique_ptr<Connection> connection_;
  std::optional<tavrin_core::support::ChildProcess> process_;
  std::filesystem::path file_;
  uint32_t window_ = 0;
};

}  // namespace tavrin_testing
