/*
 * Converts each kind of lower-level failure into a CommandError and compares its message with the
 * exact text expected. API, backup and database errors run through tables, I/O errors are produced
 * for real, and sync errors are checked against the function that words them for the sync page.
 * Log captures also pin down which conversions write a record: a database error writes one, a
 * backup error none.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/support/log.h"
#include "core/sync/state.h"

namespace tavrin_core {
namespace {

using api::ApiError;
using backup::BackupError;
using tavrin_sync_core::SyncError;
using Kind = SyncError::Kind;
namespace log = support::log;

TEST(CommandError, NewAndDisplay) {
  EXPECT_EQ(CommandError("").display(), "");
  EXPECT_EQ(CommandError("Failed to save prompt.").display(), "Failed to save prompt.");
  EXPECT_EQ(fmt::format("[{}]", CommandError("x y")), "[x y]");
}

// The status number never shows in the text. A missing, empty or blank body gives plain "Server
// error", and any other body is trimmed first, so "  Out of credit  " becomes "Server error: Out
// of credit". Network text gets no such treatment: an empty one keeps the bare prefix.
TEST(CommandError, FromApiError) {
  struct Case {
    ApiError error;
    const char* message;
  } cases[] = {
      {ApiError::invalid_url(), "Invalid API URL"},
      {ApiError::invalid_response(), "Invalid response from server"},
      {ApiError::http(500, std::nullopt), "Server error"},
      {ApiError::http(500, ""), "Server error"},
      {ApiError::http(500, " \n\t "), "Server error"},
      {ApiError::http(402, "  Out of credit  "), "Server error: Out of credit"},
      {ApiError::http(404, "gone"), "Server error: gone"},
      {ApiError::network("connection refused"), "Network error: connection refused"},
      {ApiError::network(""), "Network error: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.message);
    EXPECT_EQ(CommandError::from(c.error).message(), c.message);
  }
}

TEST(CommandError, FromBackupError) {
  struct Case {
    BackupError error;
    const char* message;
  } cases[] = {
      {BackupError::nothing_selected(), "Select at least one section to export or import."},
      {BackupError::unsupported_schema_version(3),
       "This backup uses schema version 3, which is not supported by this version of Tavrin."},
      {BackupError::unsupported_schema_version(-1),
       "This backup uses schema version -1, which is not supported by this version of Tavrin."},
      {BackupError::unsupported_schema_version(INT64_MIN),
       "This backup uses schema version -9223372036854775808, which is not supported by this version of "
       "Tavrin."},
      {BackupError::other("expected value at line 1 column 1"), "expected value at line 1 column 1"},
  };
  // Captures from the lowest level up, so even a trace record would break the expectation below.
  log::Capture capture(spdlog::level::trace);
  for (const auto& c : cases) EXPECT_EQ(CommandError::from(c.error).message(), c.message);
  EXPECT_TRUE(capture.records().empty()) << "backup errors are not logged";
}

TEST(CommandError, FromIoError) {
  auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(CommandError::from(missing).message(), missing.message());
  EXPECT_EQ(CommandError::from(missing).message(), "No such file or directory");
  try {
    // This overload throws on failure. The message must be the exception's full what(), not just
    // the text of its error code.
    std::filesystem::copy_file("/nonexistent/tavrin/a", "/nonexistent/tavrin/b");
    FAIL() << "copy of a missing file succeeded";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_EQ(CommandError::from(e).message(), e.what());
  }
}

// The shown and logged texts differ in their first letter, and the code 1 appears in neither.
TEST(CommandError, FromDatabaseErrorLogsAndShows) {
  struct Case {
    std::string text;
    std::string shown;
    std::string logged;
  } cases[] = {
      {"no such table: prompts", "Database error: no such table: prompts",
       "database error: no such table: prompts"},
      {"", "Database error: ", "database error: "},
      {"database is locked", "Database error: database is locked", "database error: database is locked"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the count at one record.
    log::Capture capture;  // default levels: errors get through
    EXPECT_EQ(CommandError::from(db::DbError{1, c.text}).message(), c.shown);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    // Compares level, logger name and text together, so a change to any of them fails here.
    EXPECT_EQ(records[0], (log::Record{spdlog::level::err, "tavrin_core::error", c.logged}));
  }
}

// The command error of a sync failure carries the text the sync page shows
// for it (the texts themselves: sync_state_test).
TEST(CommandError, FromSyncErrorCarriesTheSyncMessage) {
  const SyncError errors[] = {
      SyncError::of(Kind::CodeMismatch),
      SyncError::server("busy", 503),
      SyncError::host("the device is not enrolled in sync"),
      SyncError::crypto("bad MAC."),
  };
  for (const auto& error : errors) {
    EXPECT_EQ(CommandError::from(error).message(), sync::state::message(error)) << error.display();
  }
  // One text is spelled out, since the loop above would also pass if both sides were wrong in the
  // same way.
  EXPECT_EQ(CommandError::from(SyncError::of(Kind::PairingDeclined)).message(),
            "Your other device declined the request.");
}

}  // namespace
}  // namespace tavrin_core
