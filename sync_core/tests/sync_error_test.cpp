// The sync error kinds and the texts they display.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "sync_core/error.h"

namespace tavrin_sync_core {
namespace {

using Kind = SyncError::Kind;

TEST(SyncError, DisplayTexts) {
  const std::vector<std::pair<SyncError, std::string>> cases = {
      {SyncError::from(HostError{"keyring locked"}), "host callback failed: keyring locked"},
      {SyncError::server("busy", 503), "server returned 503: busy"},
      {SyncError::crypto("record does not decrypt"), "cryptographic check failed: record does not decrypt"},
      {SyncError::unexpected_data("the server did not enroll this device"),
       "unexpected server data: the server did not enroll this device"},
      {SyncError::invalid_code("a pairing code is six digits"), "invalid code: a pairing code is six digits"},
      {SyncError::of(Kind::NoSpace), "the license has no sync space yet"},
      {SyncError::of(Kind::Unavailable), "Tavrin Sync is not available on this server yet"},
      {SyncError::of(Kind::CodeMismatch), "the pairing code does not match; pairing stopped"},
      {SyncError::sequence_went_back(120, 80), "the server went back from sequence 120 to 80"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
  EXPECT_EQ(HostError{"x"}.display(), "x");
}

TEST(SyncError, SqliteFailuresCarrySqlitesText) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  ASSERT_NE(sqlite3_prepare_v2(db.get(), "SELECT * FROM sync_rows", -1, &statement, nullptr), SQLITE_OK);
  auto error = SyncError::from_sqlite(sqlite3_errmsg(db.get()));
  EXPECT_EQ(error.kind, Kind::Database);
  EXPECT_EQ(error.display(), "database error: no such table: sync_rows");
}

}  // namespace
}  // namespace tavrin_sync_core
