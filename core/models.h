#pragma once
// The engine's plain records and small value types.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// An optional text that many records hold alike (an application's or a
// prompt's name, a session's id), stored once and shared by them. Reads as
// an optional string.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::nullopt_t) {}
  SharedText(std::string text) : node_(new Node{{1}, std::move(text)}) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(std::optional<std::string> text) {
    if (text) node_ = new Node{{1}, std::move(*text)};
  }
  SharedText(const SharedText& other) noexcept : node_(other.node_) {
    if (node_) node_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  SharedText& operator=(SharedText other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~SharedText() {
    if (node_ && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
  }

  bool has_value() const { return node_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return node_->text; }
  const std::string* operator->() const { return &node_->text; }
  std::string value_or(std::string_view fallback) const {
    return node_ ? node_->text : std::string(fallback);
  }
  // The text, or an empty one when there is none.
  std::string_view view() const { return node_ ? std::string_view(node_->text) : std::string_view(); }
  std::optional<std::string> optional() const {
    return node_ ? std::optional<std::string>(node_->text) : std::nullopt;
  }
  // Whether both hold the same text or both none.
  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.node_ == b.node_ || (a.node_ && b.node_ && a.node_->text == b.node_->text);
  }
  friend bool operator==(const SharedText& a, std::nullopt_t) { return !a.node_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.node_ && a.node_->text == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a == std::string_view(b); }
  friend bool operator==(const SharedText& a, const char* b) { return a == std::string_view(b); }

 private:
  // One pointer per record: the count lives beside the text.
  struct Node {
    std::atomic<std::size_t> refs;
    std::string text;
  };
  Node* node_ = nullptr;
};

// A text that never changes, a pointer wide: its length and its bytes in
// one allocation, none for an empty text. The list keeps two for each of
// 100,000 rows and more, and a std::string would add 24 bytes to each.
class PackedText {
 public:
  PackedText() = default;
  PackedText(std::string_view text);
  PackedText(const std::string& text) : PackedText(std::string_view(text)) {}
  PackedText(const char* text) : PackedText(std::string_view(text)) {}
  PackedText(const PackedText& other) : PackedText(other.view()) {}
  PackedText(PackedText&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
  PackedText& operator=(PackedText other) noexcept {
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~PackedText() { delete[] bytes_; }

  std::string_view view() const {
    if (!bytes_) return {};
    std::uint32_t size = 0;
    std::memcpy(&size, bytes_, sizeof size);
    return {bytes_ + sizeof size, size};
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return bytes_ == nullptr; }
  std::size_t size() const { return view().size(); }

  friend bool operator==(const PackedText& a, const PackedText& b) { return a.view() == b.view(); }
  friend bool operator==(const PackedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const PackedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const PackedText& a, const char* b) { return a.view() == b; }

 private:
  // The length (32 bits, native order), then the bytes; no terminator.
  char* bytes_ = nullptr;
};

// What the transcription list pages read of a transcription; the whole
// record is fetched by id when one is opened. The names rows repeat are
// shared between them.
struct TranscriptionListItem {
  std::string id;
  PackedText message;
  PackedText messageRaw;
  UtcTime createdAt{};
  SharedText mode_name;
  SharedText status;
  std::optional<double> recording_duration;
  SharedText source_app_name;
  SharedText session_id;
  SharedText source_bundle_identifier;
  SharedText source_app_path;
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
