// The core's backup commands: export to a file, import from one.
#include "core/app/backups.h"

#include <new>

#include "core/app/core.h"
#include "core/backup/backup.h"
#include "core/settings/atomic_file.h"
#include "core/support/log.h"

namespace tavrin_core::app {

namespace {

constexpr std::string_view backup_out_of_memory_message = "There is not enough memory to read this backup.";

constexpr std::string_view backup_running_message = "Tavrin is already exporting or importing a backup.";

spdlog::logger& log() { return support::log::logger("tavrin_core::app"); }

// One export or import at a time for each core, whichever page asks: a page
// made anew while a job still runs cannot start a second one.
class BackupTurn {
 public:
  explicit BackupTurn(std::atomic<bool>& running) : running_(running), held_(!running.exchange(true)) {}
  ~BackupTurn() {
    if (held_) running_.store(false);
  }
  BackupTurn(const BackupTurn&) = delete;
  BackupTurn& operator=(const BackupTurn&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& running_;
  const bool held_;
};

}  // namespace

std::expected<void, CommandError> Backups::export_backup(const backup::BackupSections& sections,
                                                         const std::filesystem::path& path) {
  const BackupTurn turn(running_);
  if (!turn.held()) return std::unexpected(CommandError(std::string(backup_running_message)));
  auto document = backup::export_backup(core_.database(), sections, support::now_utc());
  if (!document) return std::unexpected(CommandError::from(document.error()));
  auto bytes = backup::encode(*document);
  if (!bytes) return std::unexpected(CommandError::from(bytes.error()));
  // Through a temporary sibling of its own, so that a failed write never
  // damages an earlier backup at that path nor any other file beside it.
  if (auto written = settings::write_beside(path, *bytes); !written)
    return std::unexpected(CommandError::from(written.error()));
  return {};
}

std::expected<void, CommandError> Backups::import_backup(const std::filesystem::path& path,
                                                         const backup::BackupSections& sections) {
  const BackupTurn turn(running_);
  if (!turn.held()) return std::unexpected(CommandError(std::string(backup_running_message)));
  backup::ImportReport report;
  std::expected<void, backup::BackupError> imported;
  // Memory runs out here first on a large file; the core goes on.
  try {
    auto bytes = backup::read_backup_file(path);
    if (!bytes) return std::unexpected(CommandError(bytes.error()));
    imported = backup::import_backup(core_.database(), *bytes, sections, &report);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CommandError(std::string(backup_out_of_memory_message)));
  }
  for (const auto& id : report.skipped_prompts)
    log().warn("the backup's prompt \"{}\" was not imported: \"none\" and \"auto\" name no prompt", id);
  // After a failure the sections already written are published too, so that
  // no page shows records the store no longer holds.
  const backup::BackupSections changed = imported ? sections : report.written;
  if (changed.prompts) core_.data_changed(models::DataTable::Prompts);
  if (changed.app_settings) core_.data_changed(models::DataTable::AppPromptDefaults);
  if (changed.dictionary) core_.data_changed(models::DataTable::DictionaryEntries);
  if (!imported) return std::unexpected(CommandError::from(imported.error()));
  core_.schedule_auto_reasoning_choice();
  return {};
}

std::expected<void, CommandError> Core::export_backup(const backup::BackupSections& sections,
                                                      const std::filesystem::path& path) {
  return backups_.export_backup(sections, path);
}
std::expected<void, CommandError> Core::import_backup(const std::filesystem::path& path,
                                                      const backup::BackupSections& sections) {
  return backups_.import_backup(path, sections);
}

}  // namespace tavrin_core::app
