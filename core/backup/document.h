#pragma once
// The backup file: prompts, per-application settings and dictionary
// entries as one pretty-printed JSON document, and its strict reader.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/error.h"
#include "core/support/time.h"

namespace tavrin_core::backup {

inline constexpr int64_t schema_version = 2;

struct BackupSections {
  bool prompts = false;
  bool app_settings = false;
  bool dictionary = false;

  bool any() const { return prompts || app_settings || dictionary; }
  bool operator==(const BackupSections&) const = default;
};

struct BackupPrompt {
  std::string id;
  std::string name;
  std::string instructions;
  std::string prompt;
  std::optional<std::string> reasoning;
  int64_t usage = 0;
  bool isPinned = false;
  bool optimized = false;
  std::optional<bool> reasoningAuto;
  std::optional<bool> onlyWhenAsked;
  bool operator==(const BackupPrompt&) const = default;
};

struct BackupAppSetting {
  std::string id;
  std::string appName;
  std::string bundleIdentifier;
  std::string appPath;
  std::string dictationPromptId;
  std::optional<std::string> anchoredPromptId;
  std::string sessionPromptId;
  bool preventAutoPaste = false;
  bool autoPauseDictationSessions = false;
  std::optional<std::string> autoPromptIds;
  bool operator==(const BackupAppSetting&) const = default;
};

struct BackupDictionaryEntry {
  std::string id;
  std::string findText;
  std::string replaceText;
  bool isRegex = false;
  bool isCaseSensitive = false;
  std::optional<bool> isSmart;
  bool operator==(const BackupDictionaryEntry&) const = default;
};

struct BackupDocument {
  int64_t schemaVersion = schema_version;
  support::UtcTime exportedAt{};
  std::optional<std::vector<BackupPrompt>> prompts;
  std::optional<std::vector<BackupAppSetting>> appSettings;
  std::optional<std::vector<BackupDictionaryEntry>> dictionary;
  bool operator==(const BackupDocument&) const = default;
};

// `exportedAt`: written with whole seconds (truncated) and "Z"; read from
// any RFC 3339 date-time.
std::string format_iso8601_seconds(support::UtcTime time);
std::optional<support::UtcTime> parse_iso8601_seconds(std::string_view text);

// The file's bytes.
std::expected<std::string, BackupError> encode(const BackupDocument& document);
// The document, or the reader's message with its line and column.
std::expected<BackupDocument, std::string> read_document(std::string_view bytes);

}  // namespace tavrin_core::backup
