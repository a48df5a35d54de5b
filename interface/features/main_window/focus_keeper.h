#pragma once
// Notices when a window's keyboard focus has gone: nothing is focused, or
// the focused element has not been drawn for two frames running (one
// frame's grace, so a handle focused just before its element first appears
// is not mistaken for a lost one).

#include <cstdint>
#include <optional>

#include "interface/framework/window.h"

namespace tavrin::features::main_window {

class FocusKeeper {
 public:
  // Called at the start of a render; true when the focus should be put back.
  bool focus_lost(framework::Window& window) {
    const auto focused = window.focused();
    if (!focused) return true;
    if (window.focused_handle()) {
      stale_.reset();
      return false;
    }
    if (stale_ == focused) {
      stale_.reset();
      return true;
    }
    stale_ = focused;
    window.refresh();
    return false;
  }

 private:
  std::optional<std::uint64_t> stale_;
};

}  // namespace tavrin::features::main_window
