#pragma once
// Export of the store into a backup document, and import of one into it.

#include <expected>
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

// Merges the file's records of the chosen sections into the store: each
// record updates the stored one with the same identifier (ignoring ASCII
// case) or is added. Nothing is deleted. A store failure stops at the
// failing record; what was written before it stays. `written`, when given,
// receives the sections in which at least one record was written.
std::expected<void, BackupError> import_backup(const db::Database& database, std::string_view bytes,
                                               BackupSections sections, BackupSections* written = nullptr);

// The prompt reference to store: "none", "auto", or a known identifier as
// the file spells it. `known` holds lower-cased identifiers.
std::string normalized_prompt_id(std::string_view id, const std::vector<std::string>& known);

}  // namespace tavrin_core::backup
