#pragma once
// The Backup group of the App page: import a chosen backup file, or export
// the chosen sections to a chosen file. The core reads and writes the files
// off the interface thread; the outcome shows in a status line.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "interface/framework/element.h"

namespace tavrin::state {
class AppState;
}

namespace tavrin::features::settings::app {

struct BackupSuccess {
  std::string text;
  bool operator==(const BackupSuccess&) const = default;
};
struct BackupError {
  std::string text;
  bool operator==(const BackupError&) const = default;
};
using BackupStatus = std::variant<BackupSuccess, BackupError>;

inline constexpr const char* kSuggestedBackupName = "Tavrin Backup.json";

class BackupSection {
 public:
  static framework::Entity<BackupSection> create(const framework::Entity<state::AppState>& app_state,
                                                 framework::App& app);

  void choose_export_destination(framework::Context<BackupSection>& cx);
  void export_backup(framework::Context<BackupSection>& cx);
  void import_backup(framework::Context<BackupSection>& cx);
  framework::AnyElement render(framework::Window& window, framework::Context<BackupSection>& cx);

  std::optional<BackupStatus> status;
  // Kept as the bytes the dialog gave, never as display text.
  std::optional<std::filesystem::path> destination;
  framework::Entity<state::AppState> app_state;
  bool include_prompts = true;
  bool include_app_settings = true;
  bool include_dictionary = true;
  bool busy = false;
  bool shows_export_form = false;
  // Whether the last render showed them.
  bool form_shown = false, status_shown = false;
};

// A path as text for the eye: bytes that are not UTF-8 shown replaced.
std::string display_text(const std::filesystem::path& path);

}  // namespace tavrin::features::settings::app
