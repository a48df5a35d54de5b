#pragma once
// Backups of prompts, per-application settings and dictionary entries: one
// export or import at a time for each core.

#include <atomic>
#include <expected>
#include <filesystem>

#include "core/error.h"

namespace tavrin_core::backup {
struct BackupSections;
}

namespace tavrin_core::app {

class Core;

class Backups {
 public:
  explicit Backups(Core& core) : core_(core) {}
  Backups(const Backups&) = delete;
  Backups& operator=(const Backups&) = delete;

  std::expected<void, CommandError> export_backup(const backup::BackupSections& sections,
                                                  const std::filesystem::path& path);
  std::expected<void, CommandError> import_backup(const std::filesystem::path& path,
                                                  const backup::BackupSections& sections);

 private:
  Core& core_;
  // Held by the export or import that runs.
  std::atomic<bool> running_{false};
};

}  // namespace tavrin_core::app
