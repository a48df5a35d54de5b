#pragma once
// From a keystroke of the interface framework to the global shortcut it
// stands for.

#include <optional>
#include <string_view>

#include "core/shortcut.h"
#include "interface/framework/keymap.h"

namespace tavrin::features::settings::shortcuts {

// The shortcut for a keystroke, or nothing for a key that cannot be one.
// The key is the physical key the platform's key code names, so that the
// shortcut fires on the key pressed whatever the keyboard layout; without a
// key code, the key is read from the key name. The modifiers come from the
// control, alt, shift and platform flags (a shifted punctuation name adds
// shift); the function flag is not used.
std::optional<tavrin_core::shortcut::HotkeyShortcut> shortcut_for_keystroke(
    const framework::Keystroke& keystroke);

// Whether a W3C code is a key a shortcut may be recorded on: a letter, a
// digit, F1 to F24, a named key or a punctuation key.
bool is_recordable_key(std::string_view code);

}  // namespace tavrin::features::settings::shortcuts
