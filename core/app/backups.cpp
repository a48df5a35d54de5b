// The core's backup commands: export to a file, import from one.
#include <new>

#include "core/app/core.h"
#include "core/backup/backup.h"
#include "core/settings/atomic_file.h"
#include "core/support/log.h"

namespace tavrin_core::app {

namespace {

constexpr std::string_view backup_out_of_memory_message = "There is not enough memory to read this backup.";

spdlog::logger& log() { return support::log::logger("tavrin_core::app"); }

}  // namespace

std::expected<void, CommandError> Core::export_backup(const backup::BackupSections& sections,
                                                      const std::filesystem::path& path) {
  auto document = backup::export_backup(*database_, sections, support::now_utc());
  if (!document) return std::unexpected(CommandError::from(document.error()));
  auto bytes = backup::encode(*document);
  if (!bytes) return std::unexpected(CommandError::from(bytes.error()));
  // Through a temporary sibling of its own, so that a failed write never
  // damages an earlier backup at that path nor any other file beside it.
  if (auto written = settings::write_beside(path, *bytes); !written)
    return std::unexpected(CommandError::from(written.error()));
  return {};
}

std::expected<void, CommandError> Core::import_backup(const std::filesystem::path& path,
                                                      const backup::BackupSections& sections) {
  backup::ImportReport report;
  std::expected<void, backup::BackupError> imported;
  // Memory runs out here first on a large file; the core goes on.
  try {
    auto bytes = backup::read_backup_file(path);
    if (!bytes) return std::unexpected(CommandError(bytes.error()));
    imported = backup::import_backup(*database_, *bytes, sections, &report);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CommandError(std::string(backup_out_of_memory_message)));
  }
  for (const auto& id : report.skipped_prompts)
    log().warn("the backup's prompt \"{}\" was not imported: \"none\" and \"auto\" name no prompt", id);
  // After a failure the sections already written are published too, so that
  // no page shows records the store no longer holds.
  const backup::BackupSections changed = imported ? sections : report.written;
  if (changed.prompts) data_changed(models::DataTable::Prompts);
  if (changed.app_settings) data_changed(models::DataTable::AppPromptDefaults);
  if (changed.dictionary) data_changed(models::DataTable::DictionaryEntries);
  if (!imported) return std::unexpected(CommandError::from(imported.error()));
  schedule_auto_reasoning_choice();
  return {};
}

}  // namespace tavrin_core::app
