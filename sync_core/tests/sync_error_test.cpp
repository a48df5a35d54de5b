// The sync error kinds and the texts they display.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "sync_core/error.h"

namespace tavrin_sync_core {
namespace {

using Kind = SyncError::Kind;

// Pins the exact texts that SyncError displays, so that a changed word or swapped number shows up
// at once. A table sets each error beside its whole text: factories that take a detail put it
// behind a fixed prefix, while SyncError::of gives a fixed sentence for kinds that carry none. The
// second test makes SQLite fail for real and passes its message through from_sqlite, which checks
// the database text against the library and not just against a literal.
TEST(SyncError, DisplayTexts) {
  const std::vector<std::pair<SyncError, std::string>> cases = {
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
      {SyncError::from(HostError{"keyring locked"}), "host callback failed: keyring locked"},
      {SyncError::from_sqlite("disk I/O error"), "database error: disk I/O error"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text) << text;
  // The prefix comes from SyncError::from; on its own a HostError shows just its message.
  EXPECT_EQ(HostError{"x"}.display(), "x");
}

TEST(SyncError, SqliteFailuresCarrySqlitesText) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // Owns the connection from here on, so an ASSERT that returns early still closes it.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  // A failed prepare sets the statement to null, so nothing has to be finalized before the
  // connection closes.
  ASSERT_NE(sqlite3_prepare_v2(db.get(), "SELECT * FROM sync_rows", -1, &statement, nullptr), SQLITE_OK);
  // The message belongs to the connection and a later SQLite call may overwrite it, so it is read
  // straight after the failure.
  auto error = SyncError::from_sqlite(sqlite3_errmsg(db.get()));
  EXPECT_EQ(error.kind, Kind::Database);
  EXPECT_EQ(error.display(), "database error: no such table: sync_rows");
}

}  // namespace
}  // namespace tavrin_sync_core
