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
  log::Capture capture(spdlog::level::trace);
  for (const auto& c : cases) EXPECT_EQ(CommandError::from(c.error).message(), c.message);
  EXPECT_TRUE(capture.records().empty()) << "backup errors are not logged";
}

TEST(CommandError, FromIoError) {
  auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(CommandError::from(missing).message(), missing.message());
  EXPECT_EQ(CommandError::from(missing).message(), "No such file or directory");
  try {
    std::filesystem::copy_file("/nonexistent/tavrin/a", "/nonexistent/tavrin/b");
    FAIL() << "copy of a missing file succeeded";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_EQ(CommandError::from(e).message(), e.what());
  }
}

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
    log::Capture capture;  // default levels: errors get through
    EXPECT_EQ(CommandError::from(db::DbError{1, c.text}).message(), c.shown);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (log::Record{spdlog::level::err, "tavrin_core::error", c.logged}));
  }
}

TEST(CommandError, FromSyncError) {
  struct Case {
    SyncError error;
    const char* message;
  } cases[] = {
      {SyncError::of(Kind::Unavailable), "Tavrin Sync isn't available yet."},
      {SyncError::of(Kind::CodeMismatch), "That code didn't match. Join again to get a new code."},
      {SyncError::of(Kind::PairingDeclined), "Your other device declined the request."},
      {SyncError::of(Kind::PairingExpired), "The request expired. Join again to get a new code."},
      {SyncError::of(Kind::PairingCancelled), "The other device cancelled the pairing."},
      {SyncError::of(Kind::DeviceRemoved), "This device was removed from the sync space."},
      {SyncError::of(Kind::NotEnrolled), "This device is not enrolled in a sync space."},
      {SyncError::server("busy", 503), "Server returned 503: busy."},
      {SyncError::host("the device is not enrolled in sync"),
       "This device was removed from Tavrin Sync. It kept its data."},
      {SyncError::host("NOT ENROLLED IN SYNC"),
       "This device was removed from Tavrin Sync. It kept its data."},
      {SyncError::unexpected_data("the server did not enroll this device"),
       "Unexpected server data: the server did not enroll this device."},
      {SyncError::crypto("bad MAC."), "Cryptographic check failed: bad MAC."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandError::from(c.error).message(), c.message) << c.error.display();
  }
}

TEST(SyncError, DisplayTexts) {
  struct Case {
    SyncError error;
    const char* text;
  } cases[] = {
      {SyncError::host("no key"), "host callback failed: no key"},
      {SyncError::server("busy", 503), "server returned 503: busy"},
      {SyncError::database("no such table: sync_rows"), "database error: no such table: sync_rows"},
      {SyncError::crypto("mac"), "cryptographic check failed: mac"},
      {SyncError::unexpected_data("x"), "unexpected server data: x"},
      {SyncError::of(Kind::NotEnrolled), "this device is not enrolled in a sync space"},
      {SyncError::of(Kind::AlreadyEnrolled), "this device is already enrolled in a sync space"},
      {SyncError::of(Kind::NoSpace), "the license has no sync space yet"},
      {SyncError::of(Kind::Unavailable), "Tavrin Sync is not available on this server yet"},
      {SyncError::invalid_code("too short"), "invalid code: too short"},
      {SyncError::of(Kind::WrongRecoveryKey), "the recovery key does not open this space"},
      {SyncError::of(Kind::OutdatedRecoveryKey),
       "this space's recovery key is from an older Tavrin; create a new one on a device that syncs"},
      {SyncError::of(Kind::DeviceRemoved), "this device was removed from the sync space"},
      {SyncError::of(Kind::SpaceStartedOver), "the sync space was started over on another device"},
      {SyncError::of(Kind::CodeMismatch), "the pairing code does not match; pairing stopped"},
      {SyncError::of(Kind::PairingDeclined), "the other device declined the pairing"},
      {SyncError::of(Kind::PairingCancelled), "the other device cancelled the pairing"},
      {SyncError::of(Kind::PairingExpired), "the pairing expired"},
      {SyncError::sequence_went_back(120, 80), "the server went back from sequence 120 to 80"},
      {SyncError::from(tavrin_sync_core::HostError{"keyring locked"}),
       "host callback failed: keyring locked"},
      {SyncError::from_sqlite("disk I/O error"), "database error: disk I/O error"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(SyncState, Sentence) {
  struct Case {
    const char* text;
    const char* sentence;
  } cases[] = {
      {"", "."},
      {"done.", "Done."},
      {"already a sentence.", "Already a sentence."},
      {"ßtraße", "SStraße."},
      {"élan", "Élan."},
      {"1 device", "1 device."},
      {"Not Enrolled In Sync anymore", "This device was removed from Tavrin Sync. It kept its data."},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::state::sentence(c.text), c.sentence) << c.text;
}

}  // namespace
}  // namespace tavrin_core
