/*
 * Maps a keystroke to a global shortcut in two steps, first the key and then the modifiers. A
 * nonzero native code is translated to a physical key and must pass the recordable check; only
 * when the code is zero is the key name read, as on a US layout. The name tables serve both
 * directions: their left column resolves names, and their right column tells which codes may be
 * recorded.
 */
#include "interface/features/kit/keystroke.h"

#include <fmt/format.h>

#include <charconv>
#include <string>
#include <utility>

#include "core/platform/x11.h"

namespace tavrin::features::settings::shortcuts {

namespace {

using tavrin_core::shortcut::HotkeyShortcut;
using tavrin_core::shortcut::ShortcutModifier;

using Row = std::pair<std::string_view, std::string_view>;

// A new row here does two things: it makes the name on the left readable and the code on the right
// recordable.
constexpr Row kNamed[] = {
    {"space", "Space"},       {"enter", "Enter"},    {"tab", "Tab"},          {"backspace", "Backspace"},
    {"delete", "Delete"},     {"left", "ArrowLeft"}, {"right", "ArrowRight"}, {"up", "ArrowUp"},
    {"down", "ArrowDown"},    {"home", "Home"},      {"end", "End"},          {"pageup", "PageUp"},
    {"pagedown", "PageDown"}, {"insert", "Insert"},
};

constexpr Row kUnshifted[] = {
    {"-", "Minus"},      {"=", "Equal"},     {"[", "BracketLeft"}, {"]", "BracketRight"},
    {"\\", "Backslash"}, {";", "Semicolon"}, {"'", "Quote"},       {",", "Comma"},
    {".", "Period"},     {"/", "Slash"},     {"`", "Backquote"},
};

// The characters a US keyboard gives with Shift held. The codes repeat those of the digits and of
// kUnshifted, so a match must also report the Shift.
constexpr Row kShifted[] = {
    {"!", "Digit1"},    {"@", "Digit2"}, {"#", "Digit3"},      {"$", "Digit4"},       {"%", "Digit5"},
    {"^", "Digit6"},    {"&", "Digit7"}, {"*", "Digit8"},      {"(", "Digit9"},       {")", "Digit0"},
    {"_", "Minus"},     {"+", "Equal"},  {"{", "BracketLeft"}, {"}", "BracketRight"}, {"|", "Backslash"},
    {":", "Semicolon"}, {"\"", "Quote"}, {"<", "Comma"},       {">", "Period"},       {"?", "Slash"},
    {"~", "Backquote"},
};

template <std::size_t N>
std::optional<std::string_view> find(const Row (&rows)[N], std::string_view key) {
  for (auto [from, to] : rows)
    if (from == key) return to;
  return std::nullopt;
}

template <std::size_t N>
bool names(const Row (&rows)[N], std::string_view code) {
  for (auto [from, to] : rows)
    if (to == code) return true;
  return false;
}

// 1 to 24 from the digits of "F12" or "f12"; nothing otherwise.
std::optional<int> function_number(std::string_view digits) {
  // Two digits at most keep the number far from overflow, and the test for a leading zero turns
  // away "F05".
  if (digits.empty() || digits.size() > 2 || digits.front() == '0') return std::nullopt;
  int n = 0;
  // from_chars stops at the first character it can't use, so "1a" yields 1 with the end too early;
  // comparing the end rejects it.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size() || n < 1 || n > 24) return std::nullopt;
  return n;
}

struct NamedKey {
  std::string code;
  bool shifted = false;
};

// The code a key name gives on a US layout.
std::optional<NamedKey> code_for_name(std::string_view key) {
  // The key must not be empty, since front() is read below; shortcut_for_keystroke checks this
  // first.
  if (key.size() == 1) {
    const char c = key.front();
    if (c >= '0' && c <= '9') return NamedKey{fmt::format("Digit{}", c)};
    if (c >= 'a' && c <= 'z') return NamedKey{fmt::format("Key{}", static_cast<char>(c - 'a' + 'A'))};
    // A capital letter gives the same code as the small one and leaves shifted false, so for
    // letters Shift comes from the modifier flag alone.
    if (c >= 'A' && c <= 'Z') return NamedKey{fmt::format("Key{}", c)};
  } else if (key.front() == 'f') {
    // A lone "f" was taken as a letter above. "f5" gives "F5", and a longer name that has no valid
    // number goes on to the table.
    if (auto n = function_number(key.substr(1))) return NamedKey{fmt::format("F{}", *n)};
  }
  if (auto code = find(kNamed, key)) return NamedKey{std::string(*code)};
  if (key.size() != 1) return std::nullopt;
  if (auto code = find(kUnshifted, key)) return NamedKey{std::string(*code)};
  if (auto code = find(kShifted, key)) return NamedKey{std::string(*code), true};
  return std::nullopt;
}

// The physical key an X11 (or xkb) key code names, when it is one a
// shortcut may be recorded on.
std::optional<std::string> physical_key(std::uint32_t native_code) {
  // The lower bound comes first because the unsigned subtraction would wrap below 8; the upper one
  // keeps the cast to 16 bits from losing anything. Code 38 becomes 30.
  if (native_code < 8 || native_code - 8 > 0xFFFF) return std::nullopt;
  auto code = tavrin_core::platform::x11::key_for_code(static_cast<std::uint16_t>(native_code - 8));
  if (!code || !is_recordable_key(*code)) return std::nullopt;
  return std::string(*code);
}

}  // namespace

bool is_recordable_key(std::string_view code) {
  // The exact length is tested first, so back() is never read from an empty code and "KeyAB"
  // doesn't pass for "KeyA".
  auto one_of = [&](std::string_view prefix, char low, char high) {
    return code.size() == prefix.size() + 1 && code.starts_with(prefix) && code.back() >= low &&
           code.back() <= high;
  };
  if (one_of("Key", 'A', 'Z') || one_of("Digit", '0', '9')) return true;
  if (code.starts_with("F") && function_number(code.substr(1))) return true;
  return names(kNamed, code) || names(kUnshifted, code) || names(kShifted, code);
}

std::optional<HotkeyShortcut> shortcut_for_keystroke(const framework::Keystroke& keystroke) {
  if (keystroke.key.empty()) return std::nullopt;
  NamedKey key;
  if (keystroke.native_code != 0) {
    // The layout decides the name; the key code says which key was pressed.
    auto physical = physical_key(keystroke.native_code);
    // There is no retreat to the key name here: the name depends on the layout and could point to
    // a different key from the one pressed.
    if (!physical) return std::nullopt;
    key.code = std::move(*physical);
  } else if (auto named = code_for_name(keystroke.key)) {
    key = std::move(*named);
  } else {
    return std::nullopt;
  }
  const auto& m = keystroke.modifiers;
  tavrin_core::shortcut::ModifierSet modifiers;
  if (m.control) modifiers.insert(ShortcutModifier::Ctrl);
  if (m.alt) modifiers.insert(ShortcutModifier::Alt);
  // "?" read by name gives Slash with Shift even if the shift flag is off.
  if (m.shift || key.shifted) modifiers.insert(ShortcutModifier::Shift);
  if (m.platform) modifiers.insert(ShortcutModifier::Meta);
  return HotkeyShortcut{std::move(key.code), modifiers};
}

}  // namespace tavrin::features::settings::shortcuts
