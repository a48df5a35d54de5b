#pragma once
// Driving a window with the keyboard alone, as a keyboard-only user does:
// keys through the window's own dispatch, Tab until a control has the focus.

#include <functional>
#include <string>
#include <string_view>

#include "interface/framework/window.h"

namespace tavrin::testing {

// The accessible label of the node holding the focus, or "".
inline std::string focused_label(framework::Window& w) {
  const auto at = w.accessibility().focused();
  return at ? w.accessibility().node(*at)->props.label : std::string();
}

// Presses and releases `keys`, then lets the caller draw or settle.
inline void press_key(framework::Window& w, std::string_view keys, const std::function<void()>& settle) {
  w.dispatch_key_down({*framework::Keystroke::parse(keys), false});
  w.dispatch_key_up({*framework::Keystroke::parse(keys)});
  settle();
}

// Tab until `label` has the focus, at most `limit` presses.
inline bool tab_to(framework::Window& w, const std::string& label, int limit,
                   const std::function<void()>& settle) {
  for (int i = 0; i < limit && focused_label(w) != label; ++i) press_key(w, "tab", settle);
  return focused_label(w) == label;
}

}  // namespace tavrin::testing
