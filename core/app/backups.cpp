// The core's backup commands: export to a file, import from one.
#include <fstream>

#include "core/app/core.h"
#include "core/backup/backup.h"
#include "core/settings/atomic_file.h"

namespace tavrin_core::app {

std::expected<void, CommandError> Core::export_backup(const backup::BackupSections& sections,
                                                      const std::filesystem::path& path) {
  auto document = backup::export_backup(*database_, sections, support::now_utc());
  if (!document) return std::unexpected(CommandError::from(document.error()));
  auto bytes = backup::encode(*document);
  if (!bytes) return std::unexpected(CommandError::from(bytes.error()));
  // Through a temporary sibling, so that a failed write never damages an
  // earlier backup at that path.
  if (auto written = settings::write_atomically(path, *bytes); !written)
    return std::unexpected(CommandError::from(written.error()));
  return {};
}

std::expected<void, CommandError> Core::import_backup(const std::filesystem::path& path,
                                                      const backup::BackupSections& sections) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(CommandError::from(error));
  std::ifstream file(path, std::ios::binary);
  std::string bytes(size, '\0');
  if (!file.read(bytes.data(), static_cast<std::streamsize>(size)))
    return std::unexpected(CommandError::from(std::make_error_code(std::errc::io_error)));
  backup::BackupSections written;
  auto imported = backup::import_backup(*database_, bytes, sections, &written);
  // After a failure the sections already written are published too, so that
  // no page shows records the store no longer holds.
  const backup::BackupSections changed = imported ? sections : written;
  if (changed.prompts) data_changed(models::DataTable::Prompts);
  if (changed.app_settings) data_changed(models::DataTable::AppPromptDefaults);
  if (changed.dictionary) data_changed(models::DataTable::DictionaryEntries);
  if (!imported) return std::unexpected(CommandError::from(imported.error()));
  schedule_auto_reasoning_choice();
  return {};
}

}  // namespace tavrin_core::app
