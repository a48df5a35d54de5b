/*
 * Checks how preferences become JSON text and back, and how the store keeps that text on disk. The
 * format and parse tests work on strings alone, comparing whole records so that a change to an
 * unrelated field also shows. The store tests open a path in a temporary folder, change the record
 * through update(), and compare memory with the bytes in the file. Opening leaves the disk as it
 * is; the first update is what creates the file or moves an unreadable entry aside. Log records
 * are captured to check what is reported and at which of these two steps.
 */
#include "core/settings/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "core/support/log.h"
#include "testing/temp_dir.h"

namespace tavrin_core::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using support::log::Capture;
using tavrin_testing::TempDir;

// A file that cannot be opened gives an empty string, not an error, so callers that depend on the
// content must check for that.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the content but creates no folders; tests that write below a new folder create it
// first.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Builds a UTC time from calendar parts with no time zone involved. An hour, minute or second is
// simply added, so the values are not range-checked.
support::UtcTime utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} + milliseconds{ms};
}

std::vector<support::log::Record> settings_records(const Capture& capture) {
  return capture.records_for("tavrin_core::settings");
}

// The record the golden file holds.
Preferences golden_record() {
  using M = shortcut::ShortcutModifier;
  Preferences p;
  Settings& s = p.settings;
  s.selectedLanguageCode = "de";
  s.recordingAudioBehavior = RecordingAudioBehavior::pauseMedia;
  s.audioOutputsLeftAlone = {{"alsa_output.usb-headset", "Headphones"}};
  s.shouldPlayAudioCueForDictation = false;
  s.isSourceTrackingEnabled = false;
  s.disabledPromptGuidanceRules = {PromptGuidanceRule::keep_constraints, PromptGuidanceRule::variations};
  // Quotes and non-ASCII letters pin how strings are escaped in the file.
  s.selectedMicrophoneId = "USB Mic «Ü» \"2\"";
  s.anchoredDictationDock = AnchoredDictationDock::left;
  s.shortcuts.dictation = {"F9", {M::Meta, M::Ctrl}};
  // A binding without modifiers, next to one with two, so both the empty and the filled list
  // appear in the text.
  s.shortcuts.copyLatestTranscription = {"ControlLeft", {}};
  p.hasCompletedOnboarding = true;
  p.hasCreatedDefaultPrompts = true;
  p.onboardingLastStep = 3;
  p.mainSidebarWidth = 250.5;
  // The 250 ms pin the form of a fractional second.
  p.lastSyncDate = utc(2025, 3, 4, 5, 6, 7, 250);
  return p;
}

TEST(PreferencesFile, MatchesTheGoldenFileByteForByte) {
  std::string golden = read(fs::path(TAVRIN_SOURCE_DIR) / "core/tests/data/preferences_golden.json");
  // Catches a golden file that is missing, which read() would return as empty text.
  ASSERT_FALSE(golden.empty());
  auto text = format_preferences(golden_record());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, golden);
  // Parsing is checked on its own against the same record, so an error made alike in writing and
  // reading cannot cancel out.
  EXPECT_EQ(parse_preferences(golden), golden_record());
}

TEST(PreferencesFile, DefaultRecordText) {
  auto text = format_preferences(Preferences{});
  ASSERT_TRUE(text);
  // The line breaks and spaces in the search text pin the two-space indent as well as the value. A
  // whole-number width keeps its decimal point.
  EXPECT_NE(text->find("\n  \"mainSidebarWidth\": 224.0,\n"), std::string::npos);
  // Unset optional values are written as null, not left out.
  EXPECT_NE(text->find("\n  \"lastSyncDate\": null,\n"), std::string::npos);
  EXPECT_NE(text->find("\n    \"audioOutputsLeftAlone\": [],\n"), std::string::npos);
  EXPECT_NE(text->find("\n    \"selectedMicrophoneId\": null,\n"), std::string::npos);
  // The text ends at the closing brace, without a final line break.
  EXPECT_EQ(text->back(), '}');
  EXPECT_EQ(parse_preferences(*text), Preferences{});
}

TEST(PreferencesFile, WidthAndDateRoundTrip) {
  // Values that lose something if written with too few digits or too small an exponent:
  // 224.00000000000003 is the double next above 224, and 5e-324 is the smallest positive one.
  for (double width : {0.1, 1e300, -0.0, 224.00000000000003, 5e-324}) {
    Preferences p;
    p.mainSidebarWidth = width;
    // A single nanosecond shows that the date is not cut to milliseconds or microseconds.
    p.lastSyncDate = utc(2025, 3, 4, 5, 6, 7) + nanoseconds(1);
    auto back = parse_preferences(*format_preferences(p));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->mainSidebarWidth, width);
    EXPECT_EQ(back->lastSyncDate, p.lastSyncDate);
  }
  Preferences whole_second;
  whole_second.lastSyncDate = utc(2025, 3, 4, 5, 6, 7);
  // With no fraction to keep, the seconds are followed directly by Z.
  EXPECT_NE(format_preferences(whole_second)->find("\"2025-03-04T05:06:07Z\""), std::string::npos);
}

TEST(PreferencesFile, NonFiniteWidthIsNotWritten) {
  // JSON has no form for it; writing null would make the file unreadable.
  Preferences p;
  p.mainSidebarWidth = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(format_preferences(p));

  TempDir dir;
  PreferencesStore store = PreferencesStore::open(dir / "preferences.json");
  // A valid file must exist first, so that the refused update has something to leave unchanged.
  ASSERT_TRUE(store.update([](Preferences& q) { q.onboardingLastStep = 2; }));
  std::string before = read(dir / "preferences.json");
  EXPECT_FALSE(
      store.update([](Preferences& q) { q.mainSidebarWidth = std::numeric_limits<double>::infinity(); }));
  // Memory keeps what the file holds.
  EXPECT_TRUE(std::isfinite(store.preferences().mainSidebarWidth));
  EXPECT_EQ(read(dir / "preferences.json"), before);
}

TEST(ParsePreferences, ReadableFiles) {
  // Each change is applied to a default record, so an empty one means the text must parse to plain
  // defaults. Among the rows for recording behaviour, a valid recordingAudioBehavior decides;
  // failing that, a false isAudioDuckingEnabled gives keepPlaying, and otherwise the default
  // stays. Repeated keys are accepted here because they lie outside the shortcuts or inside a
  // value that a later key replaces.
  struct Case {
    const char* what;
    std::string text;
    std::function<void(Preferences&)> expected_change;
  } cases[] = {
      {"empty object", "{}", [](Preferences&) {}},
      {"white space around the value", " \n\t{}\n ", [](Preferences&) {}},
      {"retired switch off", R"({"settings": {"isAudioDuckingEnabled": false}})",
       [](Preferences& p) { p.settings.recordingAudioBehavior = RecordingAudioBehavior::keepPlaying; }},
      {"retired switch on", R"({"settings": {"isAudioDuckingEnabled": true}})", [](Preferences&) {}},
      {"a valid behaviour wins over the retired switch",
       R"({"settings": {"isAudioDuckingEnabled": true, "recordingAudioBehavior": "pauseMedia"}})",
       [](Preferences& p) { p.settings.recordingAudioBehavior = RecordingAudioBehavior::pauseMedia; }},
      {"behaviour in object form", R"({"settings": {"recordingAudioBehavior": {"keepPlaying": null}}})",
       [](Preferences& p) { p.settings.recordingAudioBehavior = RecordingAudioBehavior::keepPlaying; }},
      {"unknown behaviour with the switch off",
       R"({"settings": {"isAudioDuckingEnabled": false, "recordingAudioBehavior": "loud"}})",
       [](Preferences& p) { p.settings.recordingAudioBehavior = RecordingAudioBehavior::keepPlaying; }},
      {"numeric behaviour without the switch", R"({"settings": {"recordingAudioBehavior": 2}})",
       [](Preferences&) {}},
      {"retired switch that is no boolean", R"({"settings": {"isAudioDuckingEnabled": "no"}})",
       [](Preferences&) {}},
      {"integer width", R"({"mainSidebarWidth": 300})", [](Preferences& p) { p.mainSidebarWidth = 300.0; }},
      {"width with exponent", R"({"mainSidebarWidth": 2.5e2})",
       [](Preferences& p) { p.mainSidebarWidth = 250.0; }},
      {"date with an offset becomes UTC", R"({"lastSyncDate": "2025-01-01T10:00:00+02:00"})",
       [](Preferences& p) { p.lastSyncDate = utc(2025, 1, 1, 8, 0, 0); }},
      {"null date", R"({"lastSyncDate": null})", [](Preferences&) {}},
      {"step bounds", R"({"onboardingLastStep": 255})", [](Preferences& p) { p.onboardingLastStep = 255; }},
      {"flags", R"({"hasCompletedOnboarding": true, "isSyncPaused": true, "isMainSidebarCollapsed": true})",
       [](Preferences& p) {
         p.hasCompletedOnboarding = true;
         p.isSyncPaused = true;
         p.isMainSidebarCollapsed = true;
       }},
      {"unknown root keys and other letter case are ignored", R"({"version": 2, "IsSyncPaused": 7})",
       [](Preferences&) {}},
      {"a repeated root key keeps the later value", R"({"onboardingLastStep": 1, "onboardingLastStep": 2})",
       [](Preferences& p) { p.onboardingLastStep = 2; }},
      {"a discarded settings value does not count",
       R"({"settings": {"shortcuts": {"dictation": 1, "dictation": 2}}, "settings": {}})",
       [](Preferences&) {}},
      {"repeated keys outside the shortcuts are fine",
       R"({"settings": {"audioOutputsLeftAlone": [{"id": "a", "id": "b", "name": "n"}]}})",
       [](Preferences& p) {
         // The later "id" wins, so "a" leaves no trace.
         p.settings.audioOutputsLeftAlone = {{"b", "n"}};
       }},
  };
  for (const Case& c : cases) {
    auto parsed = parse_preferences(c.text);
    ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
    // Starts from defaults for every row, so no row can inherit an expectation from another.
    Preferences expected;
    c.expected_change(expected);
    EXPECT_EQ(*parsed, expected) << c.what;
  }
}

TEST(ParsePreferences, UnreadableFiles) {
  std::string shortcuts = shortcut::to_json(shortcut::Shortcuts::defaults()).dump();
  std::string repeated_kind = shortcuts;
  // Position 1 is just inside the opening brace. The kind added there is followed by the default
  // one of the same name, which makes the repeat.
  repeated_kind.insert(1, R"("sessionPause": {"key": "KeyQ", "modifiers": []}, )");
  std::string repeated_member = shortcuts;
  // The search text has no space after the colon because dump() without an indent writes none. It
  // relies on a default binding that uses KeyP; without one, insert() would throw.
  repeated_member.insert(repeated_member.find(R"("key":"KeyP")"), R"("key": "KeyQ", )");
  Json defaults = Settings::defaults().to_json();
  Json array_settings = Json::array();
  // Builds the form in which settings are a plain list of values, identified by their place and
  // not by a key.
  for (auto& [key, value] : defaults.items()) array_settings.push_back(value);
  std::string array_text = array_settings.dump();
  // In the array form the shortcuts object has no key of its own, so it is found by its first
  // member. The addition goes just after its brace, giving "dictation" twice.
  array_text.insert(array_text.rfind(R"({"dictation")") + 1,
                    R"("dictation": {"key": "F1", "modifiers": []}, )");

  // Each text must be refused as a whole: one bad value does not fall back to its default. The
  // last row is an ordinary string because a raw one would hold the characters \xff instead of the
  // byte.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "preferences"},
      {"truncated", R"({"settings": {)"},
      {"trailing text", "{} {}"},
      {"empty file", ""},
      {"string root", R"("text")"},
      {"number root", "12"},
      {"boolean root", "true"},
      {"null root", "null"},
      {"array root", "[]"},
      {"null settings", R"({"settings": null})"},
      {"settings as text", R"({"settings": "on"})"},
      {"null flag", R"({"hasCompletedOnboarding": null})"},
      {"step above range", R"({"onboardingLastStep": 256})"},
      {"negative step", R"({"onboardingLastStep": -1})"},
      {"fractional step", R"({"onboardingLastStep": 1.5})"},
      {"width as text", R"({"mainSidebarWidth": "224"})"},
      {"date that is no date", R"({"lastSyncDate": "yesterday"})"},
      {"date as a number", R"({"lastSyncDate": 1700000000})"},
      {"a bad setting", R"({"settings": {"shouldShowPanelForDictation": null}})"},
      {"a shortcut kind given twice", R"({"settings": {"shortcuts": )" + repeated_kind + "}}"},
      {"a binding member given twice", R"({"settings": {"shortcuts": )" + repeated_member + "}}"},
      {"a shortcut kind given twice in the array form", R"({"settings": )" + array_text + "}"},
      {"invalid UTF-8", "{\"settings\": {\"selectedLanguageCode\": \"\xff\"}}"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_preferences(c.text);
    EXPECT_FALSE(parsed) << c.what;
    // Reads the error only if there is one, and lets the remaining rows run after a failed check.
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty()) << c.what;
    }
  }
  // The damaged texts above differ from these only by the repeat.
  EXPECT_TRUE(parse_preferences(R"({"settings": {"shortcuts": )" + shortcuts + "}}"));
  EXPECT_TRUE(parse_preferences(R"({"settings": )" + array_settings.dump() + "}"));
}

class PreferencesStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir because its initializer uses it. The "data" folder does not exist at the
  // start, so tests that place a file there create it.
  fs::path path = dir / "data" / "preferences.json";
};

TEST_F(PreferencesStoreTest, NoFileGivesDefaultsSilentlyAndTheFirstUpdateCreatesIt) {
  // Captures from debug level up, so that even a minor record would break the silence expected
  // below.
  Capture capture(spdlog::level::debug);
  PreferencesStore store = PreferencesStore::open(path);
  EXPECT_EQ(store.preferences(), Preferences{});
  EXPECT_TRUE(settings_records(capture).empty());
  // This also has to create the missing "data" folder.
  ASSERT_TRUE(store.update([](Preferences& p) { p.hasCreatedDefaultPrompts = true; }));
  Preferences expected;
  expected.hasCreatedDefaultPrompts = true;
  EXPECT_EQ(store.preferences(), expected);
  EXPECT_EQ(read(path), *format_preferences(expected));
  EXPECT_FALSE(fs::exists(temporary_path(path)));
  // A second store reads the record back from disk, independent of the first one's memory.
  EXPECT_EQ(PreferencesStore::open(path).preferences(), expected);
}

TEST_F(PreferencesStoreTest, AFolderOrAPipeInPlaceOfTheFileGivesDefaultsSilently) {
  fs::path pipe = dir / "pipe.json";
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Makes a folder at the file's own path, not just its parent.
  fs::create_directories(path);
  for (const fs::path& target : {path, pipe}) {
    Capture capture(spdlog::level::debug);
    EXPECT_EQ(PreferencesStore::open(target).preferences(), Preferences{}) << target;
    EXPECT_TRUE(settings_records(capture).empty()) << target;
  }
}

TEST_F(PreferencesStoreTest, UpdateRewritesTheWholeFileEvenWithoutChange) {
  fs::create_directories(path.parent_path());
  // Holds a retired switch and an unknown key. Both must be gone after a rewrite, while the step
  // they sit beside survives.
  write(path, R"({"settings":{"isAudioDuckingEnabled":false},"legacy":1,"onboardingLastStep":2})");
  PreferencesStore store = PreferencesStore::open(path);
  EXPECT_EQ(store.preferences().settings.recordingAudioBehavior, RecordingAudioBehavior::keepPlaying);
  // The change is empty, so whatever differs in the file afterwards comes from the rewrite itself.
  ASSERT_TRUE(store.update([](Preferences&) {}));
  std::string written = read(path);
  EXPECT_EQ(written, *format_preferences(store.preferences()));
  EXPECT_NE(written.find("\"recordingAudioBehavior\": \"keepPlaying\""), std::string::npos);
  EXPECT_EQ(written.find("isAudioDuckingEnabled"), std::string::npos);
  EXPECT_EQ(written.find("legacy"), std::string::npos);
  EXPECT_NE(written.find("\"onboardingLastStep\": 2"), std::string::npos);
}

TEST_F(PreferencesStoreTest, UnreadableContentIsLoggedAndKeptAsideBeforeTheFirstWrite) {
  fs::create_directories(path.parent_path());
  // The second member is valid, yet it must not be picked out: the record below is expected to be
  // all defaults, with isSyncPaused false.
  const std::string damaged = R"({"settings": {"shouldShowPanelForDictation": null}, "isSyncPaused": true})";
  write(path, damaged);
  Capture capture(spdlog::level::debug);
  PreferencesStore store = PreferencesStore::open(path);
  EXPECT_EQ(store.preferences(), Preferences{});
  auto records = settings_records(capture);
  // One record for the whole open, at warning level, and it names the setting that could not be
  // read.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_TRUE(records[0].message.starts_with("preferences unreadable: ")) << records[0].message;
  EXPECT_NE(records[0].message.find("shouldShowPanelForDictation"), std::string::npos) << records[0].message;
  EXPECT_EQ(read(path), damaged);  // opening touches nothing

  // The first write keeps the damaged text under a second name before the new record takes its
  // place.
  ASSERT_TRUE(store.update([](Preferences& p) { p.hasCreatedDefaultPrompts = true; }));
  EXPECT_EQ(read(unreadable_copy_path(path)), damaged);
  EXPECT_EQ(unreadable_copy_path(path), dir / "data" / "preferences.json.unreadable");
  EXPECT_EQ(read(path), *format_preferences(store.preferences()));

  // Later writes leave the kept copy alone.
  write(unreadable_copy_path(path), "kept");
  ASSERT_TRUE(store.update([](Preferences& p) { p.onboardingLastStep = 1; }));
  EXPECT_EQ(read(unreadable_copy_path(path)), "kept");
}

TEST_F(PreferencesStoreTest, FailedWriteKeepsTheOldRecordInMemoryAndTheOldFile) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& root)> arrange;  // gives the store's path
  } cases[] = {
      {"the temporary path is a folder",
       [](const fs::path& root) {
         // A folder at the temporary path means the new text cannot be written there, so the file
         // is never replaced.
         fs::create_directories(root / "preferences.json.tmp");
         return root / "preferences.json";
       }},
      {"the folder cannot take the moved-aside entry",
       [](const fs::path& root) {
         // Both the target and the place it should move to are folders with content, and a rename
         // cannot replace a folder that is not empty.
         fs::create_directories(root / "preferences.json" / "inside");
         fs::create_directories(root / "preferences.json.unreadable" / "inside");
         return root / "preferences.json";
       }},
      {"the parent folder cannot be created",
       [](const fs::path& root) {
         // The would-be parent is a regular file, so no folder can be created or entered there.
         write(root / "plain-file", "x");
         return root / "plain-file" / "preferences.json";
       }},
  };
  for (const Case& c : cases) {
    TempDir root;
    fs::path target = c.arrange(root.path());
    bool had_file = fs::is_regular_file(target);
    std::string old_file = R"({"onboardingLastStep": 1})";
    // True only for the first case. In the second the target already exists as a folder, and in
    // the third its parent is not a folder, so those two have no old file to compare.
    if (!fs::exists(target) && fs::is_directory(target.parent_path())) {
      write(target, old_file);
      had_file = true;
    }
    PreferencesStore store = PreferencesStore::open(target);
    auto result = store.update([](Preferences& p) { p.isSyncPaused = true; });
    ASSERT_FALSE(result) << c.what;
    EXPECT_FALSE(std::string(result.error().what()).empty());
    // The change must not show in memory when it did not reach the disk, or the two would disagree
    // until the next open.
    EXPECT_FALSE(store.preferences().isSyncPaused) << c.what;
    if (had_file) {
      EXPECT_EQ(read(target), old_file) << c.what;
      // The value 1 came from the old file, which shows that the record read at opening is kept
      // and not reset to defaults.
      EXPECT_EQ(store.preferences().onboardingLastStep, 1) << c.what;
    }
  }
}

TEST_F(PreferencesStoreTest, AnEntryThatCannotBeReadIsMovedAsideBeforeTheFirstWrite) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    std::function<void(const fs::path&)> check_aside;
  };
  // A vector, so that a case can be added below depending on the user. The looping link names
  // itself as its target; it must be moved as a link, which is why its stored target still reads
  // preferences.json under the new name.
  std::vector<Case> cases{
      {"a folder",
       [](const fs::path& p) {
         fs::create_directories(p);
         write(p / "inside", "kept");
       },
       [](const fs::path& aside) { EXPECT_EQ(read(aside / "inside"), "kept"); }},
      {"a symbolic link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       [](const fs::path& aside) { EXPECT_EQ(fs::read_symlink(aside), "preferences.json"); }},
  };
  // Root reads files whatever their permission bits say, so the case would not arise there.
  if (geteuid() != 0) {
    cases.push_back({"a file without read permission",
                     [](const fs::path& p) {
                       write(p, R"({"isSyncPaused": true})");
                       fs::permissions(p, fs::perms::none);
                     },
                     [](const fs::path& aside) {
                       // The moved file still has no permissions, so the test grants itself read
                       // access before comparing.
                       fs::permissions(aside, fs::perms::owner_read);
                       EXPECT_EQ(read(aside), R"({"isSyncPaused": true})");
                     }});
  }
  for (const Case& c : cases) {
    TempDir root;
    fs::path target = root / "preferences.json";
    c.arrange(target);
    Capture capture(spdlog::level::debug);
    PreferencesStore store = PreferencesStore::open(target);
    EXPECT_EQ(store.preferences(), Preferences{}) << c.what;
    // Opening says nothing about such an entry. The warning checked further down comes from the
    // update that moves it aside, unlike damaged content, which is already reported when opened.
    EXPECT_TRUE(settings_records(capture).empty()) << c.what;
    ASSERT_TRUE(store.update([](Preferences& p) { p.onboardingLastStep = 3; })) << c.what;
    EXPECT_EQ(read(target), *format_preferences(store.preferences())) << c.what;
    c.check_aside(unreadable_copy_path(target));
    EXPECT_TRUE(
        capture.contains(spdlog::level::warn, "tavrin_core::settings",
                         "kept the unreadable preferences as " + unreadable_copy_path(target).string()))
        << c.what;
  }
}

TEST_F(PreferencesStoreTest, TheFileIsWrittenForTheOwnerOnly) {
  fs::create_directories(path.parent_path());
  // A leftover open to everyone: the new file must not take over its permissions when it replaces
  // the old one.
  write(temporary_path(path), "left over");
  fs::permissions(temporary_path(path), fs::perms::all);
  // With no mask, the resulting permissions come from the store's own choice and not from the
  // environment. The mask belongs to the whole process, so it is put back before the ASSERT, which
  // could leave the test early.
  mode_t old_mask = umask(0);
  PreferencesStore store = PreferencesStore::open(path);
  auto written = store.update([](Preferences&) {});
  umask(old_mask);
  ASSERT_TRUE(written);
  // An exact comparison: read and write for the owner, nothing for group or others, and no execute
  // bit.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ParsePreferences, DeeplyNestedDamageIsRefusedInLinearTime) {
  // Objects in objects with a key repeated at every level, and plain
  // nesting of both kinds: each is damaged text, whatever its depth.
  auto repeated_levels = [](size_t depth) {
    std::string text;
    // Each round opens one more object whose second "a" holds the next level. Depth 2 gives {"a":
    // 1, "a": {"a": 1, "a": 1}}.
    for (size_t i = 0; i < depth; ++i) text += R"({"a": 1, "a": )";
    text += "1";
    text += std::string(depth, '}');
    return text;
  };
  // 65 is the first depth past the bound of 64. The larger ones would exhaust the stack or take
  // very long if the work were recursive or repeated per level.
  for (size_t depth : {65u, 16'000u, 200'000u}) {
    for (const std::string& text :
         {repeated_levels(depth), std::string(depth, '[') + std::string(depth, ']'),
          R"({"settings": )" + std::string(depth, '[') + std::string(depth, ']') + "}"}) {
      auto parsed = parse_preferences(text);
      ASSERT_FALSE(parsed) << depth;
      // The same message for all three texts shows that depth is judged before the kind of root or
      // the repeated keys, each of which would give another reason.
      EXPECT_EQ(parsed.error(), "values nested deeper than 64 levels");
    }
  }
  // Repeats as deep as the bound allows are still seen where they matter,
  // and nothing deeper is needed to read a file.
  std::string nested_unknown = R"({"unknown": )" + repeated_levels(40) + R"(, "onboardingLastStep": 4})";
  // 40 levels inside the root object make 41, within the bound. The repeats lie under an unknown
  // key, so they do not prevent reading the step that follows.
  auto parsed = parse_preferences(nested_unknown);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->onboardingLastStep, 4);
}

TEST(ParsePreferences, ARepeatInsideADroppedValueDoesNotCount) {
  // The first "shortcuts" is replaced by the second, so its repeat is gone.
  std::string shortcuts = shortcut::to_json(shortcut::Shortcuts::defaults()).dump();
  std::string damaged = shortcuts;
  // Adds a second sessionPause in front of the default one, so this text is refused wherever it is
  // the value that counts.
  damaged.insert(1, R"("sessionPause": {"key": "KeyQ", "modifiers": []}, )");
  auto parsed =
      parse_preferences(R"({"settings": {"shortcuts": )" + damaged + R"(, "shortcuts": )" + shortcuts + "}}");
  EXPECT_TRUE(parsed) << parsed.error();
  // The same two values in the other order: now the damaged one is the later and therefore the one
  // in force.
  auto reversed =
      parse_preferences(R"({"settings": {"shortcuts": )" + shortcuts + R"(, "shortcuts": )" + damaged + "}}");
  ASSERT_FALSE(reversed);
  EXPECT_TRUE(reversed.error().ends_with("shortcuts: duplicate field `sessionPause`")) << reversed.error();
}

TEST_F(PreferencesStoreTest, ALeftoverTemporaryFileIsOverwritten) {
  fs::create_directories(path.parent_path());
  // Long enough that old bytes left behind the new text would show up in the comparison.
  write(temporary_path(path), std::string(10000, 'x'));
  PreferencesStore store = PreferencesStore::open(path);
  ASSERT_TRUE(store.update([](Preferences& p) { p.mainSidebarWidth = 300; }));
  EXPECT_EQ(read(path), *format_preferences(store.preferences()));
  EXPECT_FALSE(fs::exists(temporary_path(path)));
}

TEST(WriteAtomically, TemporaryPath) {
  EXPECT_EQ(temporary_path("/d/preferences.json"), fs::path("/d/preferences.json.tmp"));
  // A name without an extension still gets .json.tmp, and only the last extension is replaced, so
  // a.b.json keeps its "a.b".
  EXPECT_EQ(temporary_path("/d/settings"), fs::path("/d/settings.json.tmp"));
  EXPECT_EQ(temporary_path("/d/a.b.json"), fs::path("/d/a.b.json.tmp"));
}

TEST(WriteAtomically, ReplacesTheFileAndCreatesFolders) {
  TempDir dir;
  fs::path path = dir / "a" / "b" / "file.json";
  // Neither "a" nor "b" exists yet; the later writes find both folders and a file to replace.
  ASSERT_TRUE(write_atomically(path, "first"));
  ASSERT_TRUE(write_atomically(path, "second, longer"));
  // Shorter than the text before it, so a write that did not drop the old content would leave its
  // tail.
  ASSERT_TRUE(write_atomically(path, "3"));
  EXPECT_EQ(read(path), "3");
  EXPECT_FALSE(fs::exists(temporary_path(path)));
}

}  // namespace
}  // namespace tavrin_core::settings
