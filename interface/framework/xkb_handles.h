#pragma once
// Inside the framework only: owned xkbcommon objects, and the keymap a
// compositor sends a keyboard.

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tavrin::framework::xkb {

template <class T, void (*Destroy)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Destroy(p);
  }
};
using Context = std::unique_ptr<xkb_context, Deleter<xkb_context, xkb_context_unref>>;
using Keymap = std::unique_ptr<xkb_keymap, Deleter<xkb_keymap, xkb_keymap_unref>>;
using State = std::unique_ptr<xkb_state, Deleter<xkb_state, xkb_state_unref>>;

// The XKB text keymap of `size` bytes in `fd` (a wl_keyboard keymap; the
// descriptor is closed), compiled; why not when it cannot be.
std::expected<Keymap, std::string> keymap_from_fd(xkb_context* context, int fd, std::uint32_t size);

}  // namespace tavrin::framework::xkb
