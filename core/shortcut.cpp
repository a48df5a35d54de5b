/*
 * Turns shortcut bindings to and from JSON, compares them with key events and names modifiers,
 * kinds and actions for JSON and log lines. Three constant tables carry most of it: one describes
 * the modifiers, and two parallel ones give each binding kind its JSON key and its struct field.
 * An enum value serves directly as a table index, so table order and enum order must change
 * together. Reading JSON stops at the first problem and returns a message with its path, so a
 * caller gets either a complete set of bindings or none.
 */
#include "core/shortcut.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace tavrin_core::shortcut {
namespace {

struct ModifierRow {
  std::string_view json;
  std::string_view name;
  std::string_view left_key;
  std::string_view right_key;
};

// Rows stand in the order of ShortcutModifier::Value, because modifier_at casts a row index to the
// enum and json_text indexes by the value. With two rows swapped, "alt" would be read as another
// modifier. Fn has a single key, so both key columns hold it.
constexpr std::array<ModifierRow, ShortcutModifier::count> kModifiers{{
    {"ctrl", "Ctrl", "ControlLeft", "ControlRight"},
    {"alt", "Alt", "AltLeft", "AltRight"},
    {"shift", "Shift", "ShiftLeft", "ShiftRight"},
    {"meta", "Meta", "MetaLeft", "MetaRight"},
    {"fn", "Fn", "Fn", "Fn"},
}};

// Parallel to kFields and in ShortcutKind order: index 3 is "resumeLastSession" here,
// &Shortcuts::resumeLastSession there and ShortcutKind::ResumeLastSession in the enum. A new kind
// needs an entry at the same position in all three, and a higher shortcut_kind_count.
constexpr std::array<std::string_view, shortcut_kind_count> kKindKeys{
    "dictation",    "anchoredDictation", "dictationSession",        "resumeLastSession",
    "sessionPause", "sessionSettings",   "copyLatestTranscription",
};

constexpr std::array<HotkeyShortcut Shortcuts::*, shortcut_kind_count> kFields{
    &Shortcuts::dictation,
    &Shortcuts::anchoredDictation,
    &Shortcuts::dictationSession,
    &Shortcuts::resumeLastSession,
    &Shortcuts::sessionPause,
    &Shortcuts::sessionSettings,
    &Shortcuts::copyLatestTranscription,
};

// The index is not checked, so it must be below ShortcutModifier::count.
ShortcutModifier modifier_at(size_t index) { return static_cast<ShortcutModifier::Value>(index); }

std::string_view json_type(const nlohmann::ordered_json& value) { return value.type_name(); }

// Messages from here carry no path; shortcuts_from_json puts the binding's name in front. Members
// other than "key" and "modifiers" are ignored, and a repeated modifier collapses in the set:
// ["alt", "alt"] gives Alt once.
std::expected<HotkeyShortcut, std::string> binding_from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object())
    return std::unexpected(fmt::format("expected an object, found {}", json_type(value)));
  auto key = value.find("key");
  if (key == value.end()) return std::unexpected(std::string("missing field \"key\""));
  if (!key->is_string())
    return std::unexpected(fmt::format("\"key\": expected a string, found {}", json_type(*key)));
  auto modifiers = value.find("modifiers");
  if (modifiers == value.end()) return std::unexpected(std::string("missing field \"modifiers\""));
  if (!modifiers->is_array())
    return std::unexpected(fmt::format("\"modifiers\": expected an array, found {}", json_type(*modifiers)));
  HotkeyShortcut binding{key->get<std::string>(), {}};
  for (const auto& element : *modifiers) {
    std::optional<ShortcutModifier> modifier;
    // get_ref throws on a value of another type, hence the test first. A non-string element leaves
    // `modifier` empty and ends in the same error as an unknown text: 5 gives `unknown modifier
    // 5`.
    if (element.is_string())
      modifier = ShortcutModifier::from_json_text(element.get_ref<const std::string&>());
    if (!modifier) return std::unexpected(fmt::format("unknown modifier {}", element.dump()));
    binding.modifiers.insert(*modifier);
  }
  return binding;
}

}  // namespace

std::optional<ShortcutModifier> ShortcutModifier::for_key(std::string_view key) {
  for (size_t i = 0; i < kModifiers.size(); ++i) {
    if (key == kModifiers[i].left_key || key == kModifiers[i].right_key) return modifier_at(i);
  }
  return std::nullopt;
}

std::optional<ShortcutModifier> ShortcutModifier::from_json_text(std::string_view text) {
  for (size_t i = 0; i < kModifiers.size(); ++i) {
    if (text == kModifiers[i].json) return modifier_at(i);
  }
  return std::nullopt;
}

std::string_view ShortcutModifier::json_text() const { return kModifiers[value].json; }
std::string_view ShortcutModifier::name() const { return kModifiers[value].name; }

ModifierSet::ModifierSet(std::initializer_list<ShortcutModifier> modifiers) {
  for (auto m : modifiers) insert(m);
}

// Walks the enum values, not the order of insertion, so a set built from Shift, Alt lists Alt,
// Shift.
std::vector<ShortcutModifier> ModifierSet::list() const {
  std::vector<ShortcutModifier> out;
  for (size_t i = 0; i < ShortcutModifier::count; ++i) {
    if (contains(modifier_at(i))) out.push_back(modifier_at(i));
  }
  return out;
}

std::string_view name(KeyEventKind kind) { return kind == KeyEventKind::Down ? "Down" : "Up"; }

HotkeyShortcut HotkeyShortcut::create(std::string key, std::span<const ShortcutModifier> modifiers) {
  HotkeyShortcut binding{std::move(key), {}};
  for (auto m : modifiers) binding.modifiers.insert(m);
  return binding;
}

HotkeyShortcut HotkeyShortcut::create(std::string key, std::initializer_list<ShortcutModifier> modifiers) {
  // The explicit span selects the other overload; passing the list itself on would call this
  // function again. The list's elements outlive the call, so the span stays valid.
  return create(std::move(key), std::span<const ShortcutModifier>(modifiers.begin(), modifiers.size()));
}

// The optional is tested for presence, not for its value, so "ControlLeft" counts although Ctrl is
// 0.
bool HotkeyShortcut::is_modifier_key() const { return modifiers.empty() && ShortcutModifier::for_key(key); }

bool HotkeyShortcut::matches_key_down(const KeyEvent& event) const {
  if (is_modifier_key() || event.kind != KeyEventKind::Down || event.key != key) return false;
  ModifierSet wanted = modifiers;
  ModifierSet held = event.modifiers;
  // Fn is dropped from copies of both sets, so it neither blocks nor is required. Alt+Fn held is
  // bits 2 + 16 = 18, which becomes 2 and equals a wanted Alt. Alt+Shift is 6 and does not match,
  // which keeps Alt+KeyD apart from Alt+Shift+KeyD.
  wanted.erase(ShortcutModifier::Fn);
  held.erase(ShortcutModifier::Fn);
  return wanted == held;
}

// The range check keeps the cast within the named kinds, as get and json_key index their tables
// unchecked: 6 is the last valid byte, 7 gives nothing.
std::optional<ShortcutKind> shortcut_kind_from_byte(uint8_t value) {
  if (value >= shortcut_kind_count) return std::nullopt;
  return static_cast<ShortcutKind>(value);
}

std::string_view json_key(ShortcutKind kind) { return kKindKeys[static_cast<size_t>(kind)]; }

Shortcuts Shortcuts::defaults() {
  using M = ShortcutModifier;
  return Shortcuts{
      .dictation = HotkeyShortcut::create("ControlRight"),
      .anchoredDictation = HotkeyShortcut::create("Space", {M::Alt}),
      .dictationSession = HotkeyShortcut::create("KeyD", {M::Alt}),
      .resumeLastSession = HotkeyShortcut::create("KeyD", {M::Alt, M::Shift}),
      .sessionPause = HotkeyShortcut::create("KeyP", {M::Alt}),
      .sessionSettings = HotkeyShortcut::create("KeyI", {M::Alt}),
      .copyLatestTranscription = HotkeyShortcut::create("KeyC", {M::Alt}),
  };
}

const HotkeyShortcut& Shortcuts::get(ShortcutKind kind) const {
  return this->*kFields[static_cast<size_t>(kind)];
}
HotkeyShortcut& Shortcuts::get(ShortcutKind kind) { return this->*kFields[static_cast<size_t>(kind)]; }

// With the defaults, Alt+KeyD is refused for SessionPause because DictationSession holds it, but
// accepted for DictationSession itself.
bool Shortcuts::can_set(const HotkeyShortcut& candidate, ShortcutKind kind) const {
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (static_cast<ShortcutKind>(i) != kind && this->*kFields[i] == candidate) return false;
  }
  return true;
}

std::string_view name(HotkeyAction action) {
  // In HotkeyAction order, as the action's value is the index: PickUpLatestSession is 6. A new
  // action needs its name at the same position and a larger array.
  static constexpr std::array<std::string_view, 8> kNames{
      "StartDictation",      "StartAnchoredDictation",       "StopDictation",
      "TogglePause",         "ShowDictationSessionSettings", "ToggleDictationSession",
      "PickUpLatestSession", "CopyLatestTranscription",
  };
  return kNames[static_cast<size_t>(action)];
}

std::string log_text(std::optional<HotkeyAction> action) {
  return action ? fmt::format("Some({})", name(*action)) : std::string("None");
}

std::optional<DictationRequest> dictation_request_from_arguments(std::span<const std::string> arguments) {
  // The size is tested first, so that indexes 1 and 2 exist when they are read.
  if (arguments.size() != 3 || arguments[1] != "dictation") return std::nullopt;
  if (arguments[2] == "start") return DictationRequest::Start;
  if (arguments[2] == "stop") return DictationRequest::Stop;
  if (arguments[2] == "toggle") return DictationRequest::Toggle;
  return std::nullopt;
}

nlohmann::ordered_json to_json(const Shortcuts& shortcuts) {
  auto out = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so this loop fixes the order of the keys in the output.
  for (size_t i = 0; i < kFields.size(); ++i) {
    const HotkeyShortcut& binding = shortcuts.*kFields[i];
    auto modifiers = nlohmann::ordered_json::array();
    for (auto m : binding.modifiers.list()) modifiers.push_back(m.json_text());
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["key"] = binding.key;
    entry["modifiers"] = std::move(modifiers);
    out[std::string(kKindKeys[i])] = std::move(entry);
  }
  return out;
}

std::expected<Shortcuts, std::string> shortcuts_from_json(const nlohmann::ordered_json& value,
                                                          const json_text::RepeatedKeys& repeats) {
  if (!value.is_object())
    return std::unexpected(fmt::format("shortcuts: expected an object, found {}", json_type(value)));
  // A parsed object holds one member per key, so a repetition can be learnt only from `repeats`.
  // These checks cover the object and all kinds before any binding is read, so a repeated key is
  // reported ahead of a missing field.
  if (auto key = repeats.repeated())
    return std::unexpected(fmt::format("shortcuts: duplicate field `{}`", *key));
  for (std::string_view kind : kKindKeys) {
    if (auto key = repeats.member(kind).repeated())
      return std::unexpected(fmt::format("shortcuts.{}: duplicate field `{}`", kind, *key));
  }
  Shortcuts out;
  for (size_t i = 0; i < kFields.size(); ++i) {
    auto found = value.find(std::string(kKindKeys[i]));
    // A missing kind is not filled from defaults(); it rejects the whole set.
    if (found == value.end())
      return std::unexpected(fmt::format("shortcuts: missing field \"{}\"", kKindKeys[i]));
    auto binding = binding_from_json(*found);
    // Joins the path and the inner message, for example `shortcuts.dictation: missing field
    // "key"`.
    if (!binding) return std::unexpected(fmt::format("shortcuts.{}: {}", kKindKeys[i], binding.error()));
    out.*kFields[i] = std::move(*binding);
  }
  return out;
}

}  // namespace tavrin_core::shortcut
