#pragma once
// Export of the store into a backup document, and import of one into it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/document.h"
#include "core/backup/error.h"
#include "core/support/time.h"

namespace tavrin_core::db {
class Database;
}

namespace tavrin_core::backup {

// The chosen sections of the store, stamped with `exported_at`.
std::expected<BackupDocument, BackupError> export_backup(const db::Database& database,
                                                         BackupSections sections,
                                                         support::UtcTime exported_at);

// What an import wrote, and the prompts of the file it left out.
struct ImportReport {
  BackupSections written;  // the sections in which at least one record was written
  // Identifiers of prompts not imported: "none" and "auto" (in any case)
  // name no prompt, they stand for no prompt and the automatic choice.
  std::vector<std::string> skipped_prompts;
};

// Merges the file's records of the chosen sections into the store: each
// record updates the stored one with the same identifier (ignoring ASCII
// case) or is added. Nothing is deleted. A store failure stops at the
// failing record; what was written before it stays. `report`, when given,
// receives what was written and what was skipped, on failure too.
// The first line of the refusal of a file that does not read as a backup.
inline constexpr std::string_view not_a_backup_message = "This file is not a Tavrin backup.";

std::expected<void, BackupError> import_backup(const db::Database& database, std::string_view bytes,
                                               BackupSections sections, ImportReport* report = nullptr);

// Largest file an import reads.
inline constexpr uintmax_t max_backup_file_size = 64ull * 1024 * 1024;

// The bytes of the backup file at `path`: a regular file of at most
// `max_backup_file_size` bytes, read without waiting on a pipe or device.
std::expected<std::string, std::string> read_backup_file(const std::filesystem::path& path);

// The prompt reference to store: "none", "auto", or a known identifier as
// the file spells it. `known` holds lower-cased identifiers.
std::string normalized_prompt_id(std::string_view id, const std::vector<std::string>& known);

}  // namespace tavrin_core::backup
