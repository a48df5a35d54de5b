/*
 * Turns a recorded shortcut into text a user can read. Each key code is tried against the keyboard
 * layout first, if one is given and the key prints a character, then as a modifier key, then in a
 * fixed label table, and last by cutting its prefix. The list of key caps and the sentence form
 * come from the same components, so they can't disagree, and the held modifiers use the same
 * wording.
 */
#include "interface/features/kit/key_naming.h"

#include <optional>
#include <string_view>
#include <utility>

#include "core/platform/x11.h"

namespace tavrin::features::settings::shortcuts::keys {

namespace {

using tavrin_core::shortcut::ShortcutModifier;

std::string_view modifier_label(ShortcutModifier m) {
  switch (m.value) {
    case ShortcutModifier::Ctrl: return "Ctrl";
    case ShortcutModifier::Alt: return "Alt";
    case ShortcutModifier::Shift: return "Shift";
    case ShortcutModifier::Meta: return "Super";
    case ShortcutModifier::Fn: return "fn";
  }
  return "";
}

// The byte length of a label matters here as well as its text: prints takes a one-byte label to
// mean that the key prints a character.
constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"Space", "Space"},    {"Enter", "Enter"},
    {"Tab", "Tab"},        {"Backspace", "Backspace"},
    {"Delete", "Delete"},  {"Escape", "Esc"},
    {"ArrowLeft", "←"},    {"ArrowRight", "→"},
    {"ArrowUp", "↑"},      {"ArrowDown", "↓"},
    {"Home", "Home"},      {"End", "End"},
    {"PageUp", "Page Up"}, {"PageDown", "Page Down"},
    {"Insert", "Insert"},  {"Minus", "-"},
    {"Equal", "="},        {"BracketLeft", "["},
    {"BracketRight", "]"}, {"Backslash", "\\"},
    {"Semicolon", ";"},    {"Quote", "'"},
    {"Comma", ","},        {"Period", "."},
    {"Slash", "/"},        {"Backquote", "`"},
};

// Keys named by what they print (letters, digits, the punctuation keys of
// one-character labels); the others keep their names on every layout.
bool prints(std::string_view code) {
  if (code.starts_with("Key")) return code.size() == 4;
  if (code.starts_with("Digit")) return code.size() == 6;
  // size() counts bytes, so "-" has 1 and passes, while "←" has 3 in UTF-8 and keeps its arrow on
  // every layout.
  for (auto [c, label] : kLabels)
    if (c == code) return label.size() == 1;
  return false;
}

// What the key shows under the layout: a digit key that has its digit on any
// level keeps the digit, any other key shows its first level.
std::optional<std::string> printed_label(std::string_view code, const framework::KeyboardLayout& layout) {
  const auto evdev = tavrin_core::platform::x11::code_for_key(code);
  if (!evdev) return std::nullopt;
  // X key codes lie 8 above the evdev codes: evdev 30 is looked up as 38.
  const auto legends = layout.legends(std::uint32_t{*evdev} + 8);
  // On a French layout the key "Digit1" shows "&" first and "1" with Shift; the search over the
  // levels finds "1" and keeps it.
  if (code.starts_with("Digit"))
    for (const auto& l : legends)
      if (l == code.substr(5)) return l;
  if (legends.empty() || legends.front().empty()) return std::nullopt;
  return legends.front();
}

std::string key_label(std::string_view code, const framework::KeyboardLayout* layout) {
  if (layout && prints(code))
    if (auto printed = printed_label(code, *layout)) return *printed;
  // The Left and Right endings are tested only for modifier keys, because "ArrowLeft" and
  // "BracketRight" end the same way and must reach the table below.
  if (auto m = ShortcutModifier::for_key(code)) {
    const std::string label(modifier_label(*m));
    if (code.ends_with("Left")) return "Left " + label;
    if (code.ends_with("Right")) return "Right " + label;
    return label;
  }
  for (auto [c, label] : kLabels)
    if (c == code) return std::string(label);
  // "KeyQ" becomes "Q" and "Digit7" becomes "7"; a code without an entry, such as "F5", is shown
  // as it is.
  if (code.starts_with("Key")) return std::string(code.substr(3));
  if (code.starts_with("Digit")) return std::string(code.substr(5));
  return std::string(code);
}

}  // namespace

std::vector<std::string> KeyNaming::components(const tavrin_core::shortcut::HotkeyShortcut& shortcut,
                                               const framework::KeyboardLayout* layout) {
  std::vector<std::string> out;
  for (auto m : shortcut.modifiers.list())
    if (m.value != ShortcutModifier::Fn) out.emplace_back(modifier_label(m));
  out.push_back(key_label(shortcut.key, layout));
  return out;
}

std::string KeyNaming::spoken(const tavrin_core::shortcut::HotkeyShortcut& shortcut,
                              const framework::KeyboardLayout* layout) {
  std::string out;
  for (const auto& c : components(shortcut, layout)) {
    // The test looks at the text so far, so no space leads: "Ctrl" and "A" give "Ctrl A".
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

std::vector<std::string> KeyNaming::held_keys(bool control, bool alt, bool shift, bool platform) {
  std::vector<std::string> out;
  if (control) out.emplace_back(modifier_label(ShortcutModifier::Ctrl));
  if (alt) out.emplace_back(modifier_label(ShortcutModifier::Alt));
  if (shift) out.emplace_back(modifier_label(ShortcutModifier::Shift));
  if (platform) out.emplace_back(modifier_label(ShortcutModifier::Meta));
  return out;
}

}  // namespace tavrin::features::settings::shortcuts::keys
