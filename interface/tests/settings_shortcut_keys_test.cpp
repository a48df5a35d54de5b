// Key naming and the keystroke-to-shortcut mapping of the shortcut recorder,
// as tables: every naming rule in key-cap and sentence form (without a
// layout and on the US layout alike), keys named by what they print on
// German and French layouts, the held modifiers, and keystrokes by key name
// (no key code) and by the physical key code on US, German and French
// layouts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "interface/features/kit/key_naming.h"
#include "interface/features/kit/keystroke.h"

namespace tavrin::features::settings::shortcuts {
namespace {

using keys::KeyNaming;
using tavrin_core::shortcut::HotkeyShortcut;
using tavrin_core::shortcut::ShortcutModifier;
using M = ShortcutModifier;

HotkeyShortcut hk(std::string key, std::initializer_list<ShortcutModifier> modifiers = {}) {
  return HotkeyShortcut::create(std::move(key), modifiers);
}

TEST(KeyNaming, EveryRuleAsKeyCapsAndInASentence) {
  struct Row {
    HotkeyShortcut shortcut;
    std::vector<std::string> components;
    std::string spoken;
  };
  const Row rows[] = {
      // Modifier keys alone: the side word, then the modifier's label; Fn alone.
      {hk("ControlRight"), {"Right Ctrl"}, "Right Ctrl"},
      {hk("ControlLeft"), {"Left Ctrl"}, "Left Ctrl"},
      {hk("AltLeft"), {"Left Alt"}, "Left Alt"},
      {hk("AltRight"), {"Right Alt"}, "Right Alt"},
      {hk("ShiftLeft"), {"Left Shift"}, "Left Shift"},
      {hk("ShiftRight"), {"Right Shift"}, "Right Shift"},
      {hk("MetaLeft"), {"Left Super"}, "Left Super"},
      {hk("MetaRight"), {"Right Super"}, "Right Super"},
      {hk("Fn"), {"fn"}, "fn"},
      // Modifiers in set order whatever order they were given in; fn has no cap.
      {hk("KeyD", {M::Shift, M::Alt}), {"Alt", "Shift", "D"}, "Alt Shift D"},
      {hk("KeyK", {M::Meta, M::Shift, M::Alt, M::Ctrl}),
       {"Ctrl", "Alt", "Shift", "Super", "K"},
       "Ctrl Alt Shift Super K"},
      {hk("KeyA", {M::Fn, M::Ctrl}), {"Ctrl", "A"}, "Ctrl A"},
      {hk("Space", {M::Alt}), {"Alt", "Space"}, "Alt Space"},
      // Letters and digits lose their prefix; other codes show as they are.
      {hk("Digit1", {M::Ctrl, M::Shift}), {"Ctrl", "Shift", "1"}, "Ctrl Shift 1"},
      {hk("Digit0", {M::Alt}), {"Alt", "0"}, "Alt 0"},
      {hk("F5", {M::Ctrl}), {"Ctrl", "F5"}, "Ctrl F5"},
      {hk("NumpadEnter", {M::Alt}), {"Alt", "NumpadEnter"}, "Alt NumpadEnter"},
      // The display-label table.
      {hk("Enter"), {"Enter"}, "Enter"},
      {hk("Tab"), {"Tab"}, "Tab"},
      {hk("Backspace"), {"Backspace"}, "Backspace"},
      {hk("Delete"), {"Delete"}, "Delete"},
      {hk("Escape"), {"Esc"}, "Esc"},
      {hk("ArrowLeft", {M::Alt}), {"Alt", "←"}, "Alt ←"},
      {hk("ArrowRight"), {"→"}, "→"},
      {hk("ArrowUp"), {"↑"}, "↑"},
      {hk("ArrowDown"), {"↓"}, "↓"},
      {hk("Home"), {"Home"}, "Home"},
      {hk("End"), {"End"}, "End"},
      {hk("PageUp", {M::Ctrl}), {"Ctrl", "Page Up"}, "Ctrl Page Up"},
      {hk("PageDown"), {"Page Down"}, "Page Down"},
      {hk("Insert"), {"Insert"}, "Insert"},
      {hk("Minus"), {"-"}, "-"},
      {hk("Equal"), {"="}, "="},
      {hk("BracketLeft"), {"["}, "["},
      {hk("BracketRight"), {"]"}, "]"},
      {hk("Backslash"), {"\\"}, "\\"},
      {hk("Semicolon"), {";"}, ";"},
      {hk("Quote"), {"'"}, "'"},
      {hk("Comma"), {","}, ","},
      {hk("Period"), {"."}, "."},
      {hk("Slash", {M::Ctrl}), {"Ctrl", "/"}, "Ctrl /"},
      {hk("Backquote"), {"`"}, "`"},
  };
  const auto us = framework::KeyboardLayout::from_names("us");
  ASSERT_TRUE(us) << "no US layout among the XKB data";
  const framework::KeyboardLayout* const layouts[] = {nullptr, us.get()};
  for (const auto* layout : layouts)
    for (const auto& row : rows) {
      SCOPED_TRACE(layout ? "US layout" : "no layout");
      EXPECT_EQ(KeyNaming::components(row.shortcut, layout), row.components) << row.shortcut.key;
      EXPECT_EQ(KeyNaming::spoken(row.shortcut, layout), row.spoken) << row.shortcut.key;
    }
}

TEST(KeyNaming, PrintingKeysAreNamedByTheLayoutInUse) {
  struct Row {
    const char* layout;
    HotkeyShortcut shortcut;
    std::string spoken;
  };
  const Row rows[] = {
      // The German layout swaps Y and Z and has its own punctuation keys.
      {"de", hk("KeyY", {M::Alt}), "Alt Z"},
      {"de", hk("KeyZ", {M::Ctrl}), "Ctrl Y"},
      {"de", hk("KeyA", {M::Alt}), "Alt A"},
      {"de", hk("Minus", {M::Ctrl}), "Ctrl ß"},
      {"de", hk("Slash", {M::Ctrl}), "Ctrl -"},
      {"de", hk("Semicolon", {M::Alt}), "Alt Ö"},
      // Its Backquote key is a dead circumflex: shown as the accent.
      {"de", hk("Backquote", {M::Alt}), "Alt ^"},
      // French: A and Q, Z and W swap; the digit keys type symbols
      // unshifted but carry their digits.
      {"fr", hk("KeyQ", {M::Alt}), "Alt A"},
      {"fr", hk("KeyW", {M::Alt}), "Alt Z"},
      {"fr", hk("Semicolon", {M::Alt}), "Alt M"},
      {"fr", hk("Digit1", {M::Ctrl}), "Ctrl 1"},
      {"fr", hk("Digit0", {M::Ctrl, M::Shift}), "Ctrl Shift 0"},
      // Keys that print nothing keep their names.
      {"de", hk("Space", {M::Alt}), "Alt Space"},
      {"de", hk("ControlRight"), "Right Ctrl"},
      {"fr", hk("F5", {M::Ctrl}), "Ctrl F5"},
      {"fr", hk("ArrowLeft", {M::Alt}), "Alt ←"},
      // A Cyrillic layout names its letters.
      {"ru", hk("KeyQ", {M::Alt}), "Alt Й"},
  };
  for (const auto& row : rows) {
    const auto layout = framework::KeyboardLayout::from_names(row.layout);
    ASSERT_TRUE(layout) << "no " << row.layout << " layout among the XKB data";
    EXPECT_EQ(KeyNaming::spoken(row.shortcut, layout.get()), row.spoken)
        << row.layout << " " << row.shortcut.key;
  }
}

TEST(KeyNaming, HeldModifiersInControlAltShiftPlatformOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(KeyNaming::held_keys(false, false, false, false), V{});
  EXPECT_EQ(KeyNaming::held_keys(true, true, false, false), (V{"Ctrl", "Alt"}));
  EXPECT_EQ(KeyNaming::held_keys(false, false, true, true), (V{"Shift", "Super"}));
  EXPECT_EQ(KeyNaming::held_keys(true, true, true, true), (V{"Ctrl", "Alt", "Shift", "Super"}));
}

struct Flags {
  bool control = false, alt = false, shift = false, platform = false, function = false;
};
framework::Keystroke ks(std::string key, Flags f = {}, std::uint32_t native = 0) {
  framework::Keystroke k;
  k.key = std::move(key);
  k.modifiers = {f.control, f.alt, f.shift, f.platform, f.function};
  k.native_code = native;
  return k;
}

// X11 keycodes (evdev code + 8) of the keys the layout rows press.
constexpr std::uint32_t kDigit1 = 10, kKeyQ = 24, kKeyY = 29, kBracketLeft = 34, kKeyZ = 52,
                        kControlRight = 105, kNumpad1 = 87, kEscape = 9;

TEST(ShortcutForKeystroke, ByKeyNameAndByPhysicalKey) {
  const Flags ctrl{.control = true}, alt{.alt = true}, ctrl_shift{.control = true, .shift = true};
  struct Row {
    const char* what;
    framework::Keystroke keystroke;
    std::optional<HotkeyShortcut> expected;
  };
  const Row rows[] = {
      // Without a key code: the key name as a US layout types it.
      {"empty name", ks("", ctrl), std::nullopt},
      {"letter", ks("a", ctrl), hk("KeyA", {M::Ctrl})},
      {"capital letter", ks("Q", alt), hk("KeyQ", {M::Alt})},
      {"digit", ks("7", alt), hk("Digit7", {M::Alt})},
      {"shifted digit by its symbol", ks("!", ctrl_shift), hk("Digit1", {M::Ctrl, M::Shift})},
      {"shifted digit by its digit", ks("1", ctrl_shift), hk("Digit1", {M::Ctrl, M::Shift})},
      {"a shifted symbol adds shift", ks("@", ctrl), hk("Digit2", {M::Ctrl, M::Shift})},
      {"double quote", ks("\"", alt), hk("Quote", {M::Alt, M::Shift})},
      {"tilde", ks("~", ctrl), hk("Backquote", {M::Ctrl, M::Shift})},
      {"unshifted punctuation", ks("/", ctrl), hk("Slash", {M::Ctrl})},
      {"backslash", ks("\\", alt), hk("Backslash", {M::Alt})},
      {"named key", ks("space", alt), hk("Space", {M::Alt})},
      {"arrow", ks("left", ctrl), hk("ArrowLeft", {M::Ctrl})},
      {"page down", ks("pagedown", alt), hk("PageDown", {M::Alt})},
      {"plain tab still maps", ks("tab"), hk("Tab")},
      {"f1", ks("f1", ctrl), hk("F1", {M::Ctrl})},
      {"f12", ks("f12", ctrl), hk("F12", {M::Ctrl})},
      {"f24", ks("f24"), hk("F24")},
      {"f25", ks("f25", ctrl), std::nullopt},
      {"f0", ks("f0", ctrl), std::nullopt},
      {"f alone", ks("f", ctrl), hk("KeyF", {M::Ctrl})},
      {"platform is meta", ks("k", {.platform = true}), hk("KeyK", {M::Meta})},
      {"the function flag is not used", ks("k", {.control = true, .function = true}), hk("KeyK", {M::Ctrl})},
      {"escape is no shortcut key", ks("escape", ctrl), std::nullopt},
      {"a modifier alone", ks("control", ctrl), std::nullopt},
      {"a letter outside the tables", ks("ü", ctrl), std::nullopt},
      // With a key code: the physical key, whatever the layout typed.
      {"US: ctrl+shift+1", ks("!", ctrl_shift, kDigit1), hk("Digit1", {M::Ctrl, M::Shift})},
      {"US: the Z key", ks("z", alt, kKeyZ), hk("KeyZ", {M::Alt})},
      {"German: the key labelled Z", ks("z", alt, kKeyY), hk("KeyY", {M::Alt})},
      {"German: the key labelled Y", ks("y", alt, kKeyZ), hk("KeyZ", {M::Alt})},
      {"German: the key labelled Ü", ks("ü", ctrl, kBracketLeft), hk("BracketLeft", {M::Ctrl})},
      {"German: shift+1 types !", ks("!", ctrl_shift, kDigit1), hk("Digit1", {M::Ctrl, M::Shift})},
      {"French: the key labelled A", ks("a", alt, kKeyQ), hk("KeyQ", {M::Alt})},
      {"French: unshifted 1 types &", ks("&", ctrl, kDigit1), hk("Digit1", {M::Ctrl})},
      {"French: shifted 1 types 1", ks("1", ctrl_shift, kDigit1), hk("Digit1", {M::Ctrl, M::Shift})},
      {"right Control alone", ks("control", ctrl, kControlRight), std::nullopt},
      {"a keypad key", ks("1", ctrl, kNumpad1), std::nullopt},
      {"escape by its code", ks("escape", ctrl, kEscape), std::nullopt},
      {"a key code below 8", ks("a", ctrl, 3), std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(shortcut_for_keystroke(row.keystroke), row.expected) << row.what;
}

}  // namespace
}  // namespace tavrin::features::settings::shortcuts
