/*
 * Tests the shortcut model: default bindings, modifier names, matching a binding to a key event,
 * the check for conflicts between bindings, command line requests, log text and the JSON form.
 * Modifiers behave as a set with one fixed order, which makes equality, list() and the JSON text
 * independent of how a binding was written. Matching is looser than equality, as it ignores Fn.
 * The JSON reader is strict about the shape of a binding but lets unknown keys pass.
 */
#include "core/shortcut.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrin_core::shortcut {
namespace {

using M = ShortcutModifier;
using Json = nlohmann::ordered_json;

TEST(Shortcuts, DefaultsAreTheSevenBindings) {
  Shortcuts d = Shortcuts::defaults();
  struct Row {
    ShortcutKind kind;
    const char* json_key;
    HotkeyShortcut binding;
  } rows[] = {
      {ShortcutKind::Dictation, "dictation", {"ControlRight", {}}},
      {ShortcutKind::AnchoredDictation, "anchoredDictation", {"Space", {M::Alt}}},
      {ShortcutKind::DictationSession, "dictationSession", {"KeyD", {M::Alt}}},
      {ShortcutKind::ResumeLastSession, "resumeLastSession", {"KeyD", {M::Alt, M::Shift}}},
      {ShortcutKind::SessionPause, "sessionPause", {"KeyP", {M::Alt}}},
      {ShortcutKind::SessionSettings, "sessionSettings", {"KeyI", {M::Alt}}},
      {ShortcutKind::CopyLatestTranscription, "copyLatestTranscription", {"KeyC", {M::Alt}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(d.get(row.kind), row.binding) << row.json_key;
    EXPECT_EQ(json_key(row.kind), row.json_key);
    EXPECT_EQ(shortcut_kind_from_byte(static_cast<uint8_t>(row.kind)), row.kind);
  }
  // Byte 7 belongs to no kind and must give nothing, not a cast to an invalid enum value.
  EXPECT_EQ(shortcut_kind_from_byte(7), std::nullopt);
  EXPECT_TRUE(d.dictation.is_modifier_key());
  EXPECT_FALSE(d.anchoredDictation.is_modifier_key());
}

TEST(ShortcutModifier, ForKeyIsExact) {
  struct Case {
    const char* key;
    // Names are compared whole and with case, and the side is required: ControlLeft is ctrl, while
    // Control and controlleft are nothing.
    std::optional<ShortcutModifier> expected;
  } cases[] = {
      {"ControlLeft", M::Ctrl},
      {"ControlRight", M::Ctrl},
      {"AltLeft", M::Alt},
      {"AltRight", M::Alt},
      {"ShiftLeft", M::Shift},
      {"ShiftRight", M::Shift},
      {"MetaLeft", M::Meta},
      {"MetaRight", M::Meta},
      {"Fn", M::Fn},
      {"controlleft", {}},
      {"Control", {}},
      {"CapsLock", {}},
      {"KeyA", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortcutModifier::for_key(c.key), c.expected) << c.key;
  // The two texts differ in case; JSON holds the lower-case one, and the reader rejects a
  // capitalised modifier such as Alt.
  EXPECT_EQ(ShortcutModifier(M::Meta).name(), "Meta");
  EXPECT_EQ(ShortcutModifier(M::Meta).json_text(), "meta");
}

TEST(HotkeyShortcut, CreateCollapsesRepeatsAndIgnoresOrder) {
  std::vector<ShortcutModifier> list{M::Shift, M::Alt, M::Alt};
  HotkeyShortcut binding = HotkeyShortcut::create("KeyD", list);
  // Shift, alt, alt becomes alt, shift: the repeat is dropped, and the order is that of the
  // modifiers, not of the input.
  EXPECT_EQ(binding, (HotkeyShortcut{"KeyD", {M::Alt, M::Shift}}));
  EXPECT_EQ(binding.modifiers.list(), (std::vector<ShortcutModifier>{M::Alt, M::Shift}));
}

TEST(HotkeyShortcut, MatchesKeyDown) {
  HotkeyShortcut alt_d{"KeyD", {M::Alt}};
  // A modifier key bound with no modifiers does not match here, even on its own press; with shift
  // added, the same key matches as an ordinary key does.
  HotkeyShortcut control_right{"ControlRight", {}};
  HotkeyShortcut shift_control_right{"ControlRight", {M::Shift}};
  // Fn is ignored on both sides: this binding matches alt+KeyD without Fn, and alt_d matches with
  // Fn added. Shift is not ignored, so alt+shift+KeyD fails alt_d.
  HotkeyShortcut fn_alt_d{"KeyD", {M::Alt, M::Fn}};
  struct Case {
    const HotkeyShortcut* binding;
    KeyEvent event;
    bool expected;
  } cases[] = {
      {&alt_d, {"KeyD", {M::Alt}, KeyEventKind::Down}, true},
      {&alt_d, {"KeyD", {M::Alt, M::Fn}, KeyEventKind::Down}, true},
      {&alt_d, {"KeyD", {M::Alt, M::Shift}, KeyEventKind::Down}, false},
      {&alt_d, {"KeyD", {}, KeyEventKind::Down}, false},
      {&alt_d, {"KeyD", {M::Alt}, KeyEventKind::Up}, false},
      {&alt_d, {"keyd", {M::Alt}, KeyEventKind::Down}, false},
      {&fn_alt_d, {"KeyD", {M::Alt}, KeyEventKind::Down}, true},
      {&control_right, {"ControlRight", {}, KeyEventKind::Down}, false},
      {&shift_control_right, {"ControlRight", {M::Shift}, KeyEventKind::Down}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.binding->matches_key_down(c.event), c.expected)
        << c.binding->key << " against " << c.event.key << " " << name(c.event.kind);
  }
}

TEST(Shortcuts, CanSetComparesWithTheOtherSixOnly) {
  // A candidate is refused when it equals the binding of another kind. Alt+KeyD is refused for
  // sessionPause because dictationSession has it, yet accepted for dictationSession itself, so
  // setting an unchanged binding works. Equality counts Fn, unlike matches_key_down.
  Shortcuts d = Shortcuts::defaults();
  struct Case {
    HotkeyShortcut candidate;
    ShortcutKind kind;
    bool expected;
  } cases[] = {
      {{"KeyD", {M::Alt}}, ShortcutKind::SessionPause, false},        // dictationSession's binding
      {{"KeyD", {M::Alt}}, ShortcutKind::DictationSession, true},     // its own binding
      {{"KeyD", {M::Alt, M::Fn}}, ShortcutKind::SessionPause, true},  // Fn makes it another binding
      {{"KeyD", {M::Shift}}, ShortcutKind::SessionPause, true},
      {{"ControlRight", {}}, ShortcutKind::CopyLatestTranscription, false},
      {{"KeyZ", {M::Ctrl}}, ShortcutKind::Dictation, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.can_set(c.candidate, c.kind), c.expected) << c.candidate.key << " for " << json_key(c.kind);
  }
}

TEST(DictationRequest, FromArguments) {
  using V = std::vector<std::string>;
  struct Case {
    // The first argument is the program path and its text does not matter. There must be exactly
    // three, compared with case, so a fourth word, a capitalised Start or an empty list gives
    // nothing.
    V arguments;
    std::optional<DictationRequest> expected;
  } cases[] = {
      {{"tavrin", "dictation", "start"}, DictationRequest::Start},
      {{"tavrin", "dictation", "stop"}, DictationRequest::Stop},
      {{"tavrin", "dictation", "toggle"}, DictationRequest::Toggle},
      {{"/usr/bin/x", "dictation", "toggle"}, DictationRequest::Toggle},
      {{"tavrin", "dictation", "Start"}, {}},
      {{"tavrin", "dictation", "start", "now"}, {}},
      {{"tavrin", "dictation"}, {}},
      {{"tavrin", "Dictation", "start"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(dictation_request_from_arguments(c.arguments), c.expected);
}

TEST(HotkeyAction, LogText) {
  EXPECT_EQ(log_text(std::nullopt), "None");
  EXPECT_EQ(log_text(HotkeyAction::ShowDictationSessionSettings), "Some(ShowDictationSessionSettings)");
  EXPECT_EQ(log_text(HotkeyAction::CopyLatestTranscription), "Some(CopyLatestTranscription)");
}

TEST(ShortcutsJson, WritesKindOrderAndModifierOrder) {
  Shortcuts s = Shortcuts::defaults();
  // The five modifiers are given in reverse to show that the writer puts out ctrl, alt, shift,
  // meta, fn whatever the input order.
  s.sessionPause = {"KeyP", {M::Fn, M::Meta, M::Shift, M::Alt, M::Ctrl}};
  // ordered_json keeps insertion order, so comparing the dumped text also fixes the order of the
  // kinds and puts key before modifiers.
  EXPECT_EQ(to_json(s).dump(),
            R"({"dictation":{"key":"ControlRight","modifiers":[]},)"
            R"("anchoredDictation":{"key":"Space","modifiers":["alt"]},)"
            R"("dictationSession":{"key":"KeyD","modifiers":["alt"]},)"
            R"("resumeLastSession":{"key":"KeyD","modifiers":["alt","shift"]},)"
            R"("sessionPause":{"key":"KeyP","modifiers":["ctrl","alt","shift","meta","fn"]},)"
            R"("sessionSettings":{"key":"KeyI","modifiers":["alt"]},)"
            R"("copyLatestTranscription":{"key":"KeyC","modifiers":["alt"]}})");
  EXPECT_EQ(shortcuts_from_json(to_json(s)), s);
}

TEST(ShortcutsJson, ReadsLooselyOrderedModifiersAndSkipsUnknownKeys) {
  Json value = to_json(Shortcuts::defaults());
  value["sessionPause"]["modifiers"] = Json::parse(R"(["shift", "alt", "alt"])");
  // The whole binding is replaced, with modifiers ahead of key and an unknown member added,
  // neither of which may fail the read.
  value["dictation"] = Json::parse(R"({"modifiers": [], "key": "ShiftLeft", "extra": 1})");
  value["somethingElse"] = 5;
  auto read = shortcuts_from_json(value);
  // ASSERT ends the test on failure, as the lines below dereference the result.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->sessionPause, (HotkeyShortcut{"KeyP", {M::Alt, M::Shift}}));
  EXPECT_EQ(to_json(*read)["sessionPause"]["modifiers"].dump(), R"(["alt","shift"])");
  EXPECT_TRUE(read->dictation.is_modifier_key());
}

TEST(ShortcutsJson, RejectsMalformedBindings) {
  struct Case {
    const char* what;
    // Breaks one thing in a valid document, in place; the last case replaces the root itself with
    // an array.
    std::function<void(Json&)> damage;
  } cases[] = {
      {"missing kind", [](Json& v) { v.erase("copyLatestTranscription"); }},
      {"binding not an object", [](Json& v) { v["dictation"] = "ControlRight"; }},
      {"missing key", [](Json& v) { v["dictation"].erase("key"); }},
      {"missing modifiers", [](Json& v) { v["dictation"].erase("modifiers"); }},
      {"key not a string", [](Json& v) { v["dictation"]["key"] = 17; }},
      {"modifiers not an array", [](Json& v) { v["dictation"]["modifiers"] = "alt"; }},
      {"modifier in other case", [](Json& v) { v["dictation"]["modifiers"] = Json::parse(R"(["Alt"])"); }},
      {"unknown modifier", [](Json& v) { v["dictation"]["modifiers"] = Json::parse(R"(["super"])"); }},
      {"modifier not a string", [](Json& v) { v["dictation"]["modifiers"] = Json::parse(R"([1])"); }},
      {"null binding", [](Json& v) { v["sessionPause"] = nullptr; }},
      {"not an object", [](Json& v) { v = Json::array(); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid document, so a rejection comes from its one defect.
    Json value = to_json(Shortcuts::defaults());
    c.damage(value);
    auto read = shortcuts_from_json(value);
    EXPECT_FALSE(read) << c.what;
    // error() may be read only when there is no value, and a rejection must come with a text.
    if (!read) {
      EXPECT_FALSE(read.error().empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace tavrin_core::shortcut
