#pragma once
// The engine's only error type: one sentence meant for the user.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/api/error.h"
#include "core/backup/error.h"
#include "core/db/error.h"
#include "sync_core/error.h"

namespace tavrin_core {

class CommandError {
 public:
  explicit CommandError(std::string message) : message_(std::move(message)) {}

  // An input or output error: its own description.
  static CommandError from(const std::error_code& error);
  static CommandError from(const std::filesystem::filesystem_error& error);
  // The service error's display text.
  static CommandError from(const api::ApiError& error);
  // The user text of the sync error.
  static CommandError from(const tavrin_sync_core::SyncError& error);
  static CommandError from(const backup::BackupError& error);
  // "Database error: {}"; also logs "database error: {}" at error level.
  static CommandError from(const db::DbError& error);

  const std::string& message() const { return message_; }
  // The message exactly.
  const std::string& display() const { return message_; }

  bool operator==(const CommandError&) const = default;

 private:
  std::string message_;
};

}  // namespace tavrin_core

template <>
struct fmt::formatter<tavrin_core::CommandError> : fmt::formatter<std::string_view> {
  auto format(const tavrin_core::CommandError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
