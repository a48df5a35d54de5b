#pragma once
// Global shortcuts: the seven bindings the user keeps, one binding with its
// modifiers, the key events the desktop layer reports, the actions a shortcut
// asks for and the dictation request of the command line. Keys are W3C
// KeyboardEvent `code` names ("KeyD", "ControlRight"), compared byte for byte.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_repeated_keys.h"

namespace tavrin_core::shortcut {

struct ShortcutModifier {
  // Declaration order is the order of every modifier set and JSON array.
  enum Value : uint8_t { Ctrl, Alt, Shift, Meta, Fn };
  static constexpr int count = 5;

  constexpr ShortcutModifier(Value v = Ctrl) : value(v) {}

  // The modifier a modifier key stands for ("ShiftLeft" gives Shift);
  // exact and case-sensitive, nothing for any other key.
  static std::optional<ShortcutModifier> for_key(std::string_view key);
  // The lower-case JSON text ("ctrl") and back, exactly.
  static std::optional<ShortcutModifier> from_json_text(std::string_view text);
  std::string_view json_text() const;
  // The variant name ("Ctrl"), as log lines write it.
  std::string_view name() const;

  constexpr bool operator==(const ShortcutModifier&) const = default;
  constexpr bool operator==(Value v) const { return value == v; }

  Value value;
};

// A set of modifiers, each at most once, iterated in declaration order.
class ModifierSet {
 public:
  constexpr ModifierSet() = default;
  ModifierSet(std::initializer_list<ShortcutModifier> modifiers);

  void insert(ShortcutModifier m) { bits_ |= bit(m); }
  void erase(ShortcutModifier m) { bits_ &= static_cast<uint8_t>(~bit(m)); }
  bool contains(ShortcutModifier m) const { return (bits_ & bit(m)) != 0; }
  bool empty() const { return bits_ == 0; }
  std::vector<ShortcutModifier> list() const;

  bool operator==(const ModifierSet&) const = default;

 private:
  static uint8_t bit(ShortcutModifier m) { return static_cast<uint8_t>(1u << m.value); }
  uint8_t bits_ = 0;
};

enum class KeyEventKind : uint8_t { Down, Up };
std::string_view name(KeyEventKind kind);

// One key press or release reported by the desktop layer.
struct KeyEvent {
  std::string key;
  ModifierSet modifiers;
  KeyEventKind kind = KeyEventKind::Down;

  bool operator==(const KeyEvent&) const = default;
};

struct HotkeyShortcut {
  std::string key;
  ModifierSet modifiers;

  // Repeated modifiers collapse; their order does not matter.
  static HotkeyShortcut create(std::string key, std::span<const ShortcutModifier> modifiers);
  static HotkeyShortcut create(std::string key, std::initializer_list<ShortcutModifier> modifiers = {});

  // No modifiers, and the key is itself a modifier key ("ControlRight").
  bool is_modifier_key() const;
  // A key-down of this binding: same key, same modifiers apart from Fn.
  // Never true for a modifier-key shortcut.
  bool matches_key_down(const KeyEvent& event) const;

  bool operator==(const HotkeyShortcut&) const = default;
};

// The seven bindings by position, also the JSON order.
enum class ShortcutKind : uint8_t {
  Dictation,
  AnchoredDictation,
  DictationSession,
  ResumeLastSession,
  SessionPause,
  SessionSettings,
  CopyLatestTranscription,
};
inline constexpr int shortcut_kind_count = 7;
std::optional<ShortcutKind> shortcut_kind_from_byte(uint8_t value);
// The JSON key of a kind ("anchoredDictation").
std::string_view json_key(ShortcutKind kind);

struct Shortcuts {
  HotkeyShortcut dictation;
  HotkeyShortcut anchoredDictation;
  HotkeyShortcut dictationSession;
  HotkeyShortcut resumeLastSession;
  HotkeyShortcut sessionPause;
  HotkeyShortcut sessionSettings;
  HotkeyShortcut copyLatestTranscription;

  static Shortcuts defaults();

  const HotkeyShortcut& get(ShortcutKind kind) const;
  HotkeyShortcut& get(ShortcutKind kind);

  // False when the candidate equals the binding of another kind; the kind's
  // own present binding is not compared.
  bool can_set(const HotkeyShortcut& candidate, ShortcutKind kind) const;

  bool operator==(const Shortcuts&) const = default;
};

enum class HotkeyAction : uint8_t {
  StartDictation,
  StartAnchoredDictation,
  StopDictation,
  TogglePause,
  ShowDictationSessionSettings,
  ToggleDictationSession,
  PickUpLatestSession,
  CopyLatestTranscription,
};
std::string_view name(HotkeyAction action);
// "None", or "Some(StartDictation)".
std::string log_text(std::optional<HotkeyAction> action);

enum class DictationRequest : uint8_t { Start, Stop, Toggle };
// The whole argument list, program name first: exactly "dictation" followed
// by "start", "stop" or "toggle".
std::optional<DictationRequest> dictation_request_from_arguments(std::span<const std::string> arguments);

// {"dictation": {"key": "ControlRight", "modifiers": []}, ...} in kind order.
nlohmann::ordered_json to_json(const Shortcuts& shortcuts);
// All seven keys must be present (other keys are skipped); each binding needs
// a string "key" and an array "modifiers" of lower-case modifier texts. No
// key may be given twice in the object or in a binding: `repeats`, from the
// text the value was parsed from, says where one was.
std::expected<Shortcuts, std::string> shortcuts_from_json(const nlohmann::ordered_json& value,
                                                          const json_text::RepeatedKeys& repeats = {});

}  // namespace tavrin_core::shortcut
