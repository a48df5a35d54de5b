#pragma once
// The engine's plain records and small value types.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/time.h"

namespace tavrin_core::models {

using support::UtcTime;

// A fresh random UUID version 4, hyphenated, upper case.
std::string new_id();

struct Transcription {
  std::string id;
  std::string message;
  std::string messageRaw;
  UtcTime createdAt{};
  std::optional<double> processing_time;
  std::optional<std::string> mode_name;
  std::optional<std::string> language;
  std::string status;
  std::optional<std::string> audioFilePath;
  std::optional<double> recording_duration;
  std::optional<std::string> source_app_name;
  std::optional<std::string> source_bundle_identifier;
  std::optional<std::string> source_app_path;
  std::optional<std::string> session_id;
  std::optional<std::string> route_kind;
  std::optional<std::string> route_action;
  std::optional<double> route_confidence;
  bool use_for_session_context = true;
  bool use_for_session_summary = true;
  std::optional<std::string> auto_prompt_id;
  std::optional<double> auto_prompt_probability;

  // A new completed dictation with a fresh id, made now.
  static Transcription create(std::string message, std::string message_raw);

  bool operator==(const Transcription&) const = default;
};

// What the transcription list pages read of a transcription; the whole
// record is fetched by id when one is opened.
struct TranscriptionListItem {
  std::string id;
  std::string message;
  std::string messageRaw;
  UtcTime createdAt{};
  std::optional<std::string> mode_name;
  std::string status;
  std::optional<double> recording_duration;
  std::optional<std::string> source_app_name;
  std::optional<std::string> session_id;
  std::optional<std::string> source_bundle_identifier;
  std::optional<std::string> source_app_path;
  bool use_for_session_summary = true;

  bool operator==(const TranscriptionListItem&) const = default;
};

struct TavrinSession {
  std::string id;
  std::string title;
  UtcTime createdAt{};
  UtcTime updatedAt{};
  std::optional<UtcTime> endedAt;
  std::optional<double> duration;
  std::optional<std::string> summary_headline;
  std::optional<std::string> summary_text;
  std::optional<std::string> summary_key_topics_json;
  std::optional<std::string> summary_action_items_json;
  std::optional<double> summary_confidence;
  std::optional<UtcTime> summary_updated_at;

  bool in_progress() const { return !endedAt.has_value(); }

  bool operator==(const TavrinSession&) const = default;
};

struct PromptReasoning {
  enum Value : uint8_t { Fast, Smart };

  constexpr PromptReasoning(Value v = Fast) : value(v) {}

  // Trimmed and lower-cased: "smart" gives Smart, every other text Fast.
  static PromptReasoning normalized(std::string_view stored);

  // "fast" or "smart", the stored form.
  std::string_view as_str() const { return value == Smart ? "smart" : "fast"; }

  constexpr bool operator==(const PromptReasoning&) const = default;
  constexpr bool operator==(Value v) const { return value == v; }

  Value value;
};

struct Prompt {
  std::string id;
  std::string name;
  std::string instructions;
  std::string prompt;
  PromptReasoning reasoning;
  int64_t usage = 0;
  bool isPinned = false;
  bool optimized = false;
  std::optional<std::string> reasoningAutoFingerprint;
  bool onlyWhenAsked = false;

  bool operator==(const Prompt&) const = default;
};

// What the prompt editor changes.
struct PromptDraft {
  std::string name;
  std::string instructions;
  std::string prompt;
  bool isPinned = false;
  bool optimized = false;
  bool onlyWhenAsked = false;

  // Writes the three texts trimmed and copies the flags; reasoning, usage and
  // fingerprint stay as they are.
  void apply_to(Prompt& target) const;

  bool operator==(const PromptDraft&) const = default;
};

struct PromptOption {
  std::string id;
  std::string name;
  std::string instructions;
  std::string prompt;
  PromptReasoning reasoning;
  bool onlyWhenAsked = false;

  static PromptOption from(const Prompt& prompt);
  // A built-in option: no instructions or prompt, Fast.
  static PromptOption builtin(std::string id, std::string name);
  // "none" named "Clean": no processing.
  static PromptOption clean();

  // True when the instructions or the prompt hold more than white space.
  bool processes_prompt() const;

  bool operator==(const PromptOption&) const = default;
};

struct DictionaryEntry {
  std::string id;
  std::string findText;
  std::string replaceText;
  bool isRegex = false;
  bool isCaseSensitive = true;
  bool isSmart = false;

  bool operator==(const DictionaryEntry&) const = default;
};

struct InstalledApplication {
  std::string name;
  std::string bundle_identifier;
  std::string path;

  bool operator==(const InstalledApplication&) const = default;
};

struct AppPromptDefault {
  std::string id;
  std::string appName;
  std::string bundleIdentifier;
  std::string appPath;
  std::string dictationPromptId = "none";
  std::string anchoredPromptId = "none";
  std::string sessionPromptId = "none";
  bool preventAutoPaste = false;
  bool autoPauseDictationSessions = false;
  std::string autoPromptIds;

  // New defaults for an installed application: a fresh id, "none" prompts.
  static AppPromptDefault for_application(const InstalledApplication& app);

  bool operator==(const AppPromptDefault&) const = default;
};

struct AudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;

  bool operator==(const AudioDevice&) const = default;
};

struct ClickRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const ClickRegion&) const = default;
};

enum class PermissionKind : uint8_t { Microphone, TextInsertion, GlobalShortcuts };

// One byte; Unavailable: the desktop offers no way to grant it.
enum class PermissionState : uint8_t { Granted = 0, Denied = 1, Unavailable = 2 };

// Microphone, text insertion, global shortcuts.
struct Permissions {
  PermissionState microphone = PermissionState::Granted;
  PermissionState text_insertion = PermissionState::Granted;
  PermissionState global_shortcuts = PermissionState::Granted;

  bool operator==(const Permissions&) const = default;
};

enum class DataTable : uint8_t { Prompts, DictionaryEntries, Transcriptions, Sessions, AppPromptDefaults };

// The variant name ("TextInsertion", "AppPromptDefaults").
std::string_view name(PermissionKind kind);
std::string_view name(DataTable table);

}  // namespace tavrin_core::models
