/*
 * Turns the errors of the engine's parts into the one type shown to users, with an overload of
 * from for each source type. Most pass on the source's own text; backup errors are partly reworded
 * here, and database errors are also logged.
 */
#include "core/error.h"

#include "core/support/log.h"
#include "core/sync/state.h"

namespace tavrin_core {

CommandError CommandError::from(const std::error_code& error) { return CommandError(error.message()); }

CommandError CommandError::from(const std::filesystem::filesystem_error& error) {
  return CommandError(error.what());
}

CommandError CommandError::from(const api::ApiError& error) { return CommandError(error.display()); }

CommandError CommandError::from(const tavrin_sync_core::SyncError& error) {
  return CommandError(sync::state::message(error));
}

CommandError CommandError::from(const backup::BackupError& error) {
  using Kind = backup::BackupError::Kind;
  // The first two kinds have fixed wording and ignore error.message; only Other passes it through.
  switch (error.kind) {
    case Kind::NothingSelected: return CommandError("Select at least one section to export or import.");
    case Kind::UnsupportedSchemaVersion:
      return CommandError(
          fmt::format("This backup uses schema version {}, which is not supported by this version of Tavrin.",
                      error.schema_version));
    case Kind::Other: return CommandError(error.message);
  }
  return CommandError(error.message);
}

// Logs as a side effect, so converting the same error twice logs it twice. "disk full" becomes
// "Database error: disk full".
CommandError CommandError::from(const db::DbError& error) {
  support::log::logger("tavrin_core::error").error("database error: {}", error.message);
  return CommandError("Database error: " + error.message);
}

}  // namespace tavrin_core
