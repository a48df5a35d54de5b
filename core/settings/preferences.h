#pragma once
// preferences.json: the settings, the onboarding flags, the sidebar layout
// and two values of sync, read once and rewritten in full after each change.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/atomic_file.h"
#include "core/settings/settings.h"
#include "core/support/time.h"

namespace tavrin_core::settings {

inline constexpr double default_main_sidebar_width = 224.0;

struct Preferences {
  Settings settings;
  bool hasCompletedOnboarding = false;
  bool hasCreatedDefaultPrompts = false;
  uint8_t onboardingLastStep = 0;
  double mainSidebarWidth = default_main_sidebar_width;
  bool isMainSidebarCollapsed = false;
  std::optional<support::UtcTime> lastSyncDate;
  bool isSyncPaused = false;

  bool operator==(const Preferences&) const = default;
};

// Reads the file's text, bringing the retired isAudioDuckingEnabled
// forward as recordingAudioBehavior. Any error rejects the whole file.
std::expected<Preferences, std::string> parse_preferences(std::string_view bytes);

// The file's text: two-space indent, all members in order, no final line
// feed. Fails only for a sidebar width that JSON cannot hold.
std::expected<std::string, std::string> format_preferences(const Preferences& preferences);

// Where an unreadable file is kept before the first write replaces it.
std::filesystem::path unreadable_copy_path(const std::filesystem::path& path);

// Not thread-safe: its holder serialises every read and update.
class PreferencesStore {
 public:
  // Never fails: a missing or unreadable file gives the defaults. What
  // stands at the path but does not read (damaged text, no permission, a
  // folder) is kept as unreadable_copy_path before the first write.
  static PreferencesStore open(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  const Preferences& preferences() const { return preferences_; }

  // Applies the change and writes the whole record, also when nothing
  // changed. A failed write keeps the old record in memory and the old file.
  IoResult update(const std::function<void(Preferences&)>& change);

 private:
  // What stood at the path and did not read, kept aside before it is first
  // replaced: its content when it could be read, else the entry itself is
  // renamed.
  struct Unreadable {
    std::optional<std::string> content;
  };

  PreferencesStore(std::filesystem::path path, Preferences preferences, std::optional<Unreadable> unreadable)
      : path_(std::move(path)), preferences_(std::move(preferences)), unreadable_(std::move(unreadable)) {}

  std::filesystem::path path_;
  Preferences preferences_;
  std::optional<Unreadable> unreadable_;
};

}  // namespace tavrin_core::settings
