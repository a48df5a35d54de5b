#pragma once

// What the keys show under the keyboard layout in use. On X11 it is the X
// server's XKB keyboard map with its active group; on Wayland the keymap the
// compositor sends to the application's seat, with the group of its last
// modifiers. Both are followed: a new map or group redraws every window.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct xkb_keymap;

namespace tavrin::framework {

class App;

class KeyboardLayout {
 public:
  // Takes a reference on the keymap.
  KeyboardLayout(xkb_keymap* keymap, std::uint32_t group);
  // A keymap compiled from XKB layout and variant names ("de", "fr" ...);
  // nullptr when they name none.
  static std::unique_ptr<KeyboardLayout> from_names(std::string_view layout, std::string_view variant = {});
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // What the key with this xkb keycode shows at each shift level of the
  // active group, the first level first: the character it types, a letter
  // in its capital form, a dead key as its accent; an empty text for a level
  // that types nothing visible. Empty for a key the layout leaves out.
  std::vector<std::string> legends(std::uint32_t keycode) const;

 private:
  xkb_keymap* keymap_;
  std::uint32_t group_;
};

// The layout the application's windows receive their keys in; the first
// call starts following it. nullptr on a platform without one (offscreen)
// and until the platform has told it.
const KeyboardLayout* keyboard_layout(App& app);

}  // namespace tavrin::framework
