#pragma once
// The sync engine's one object: its own connection to the application's
// database with the bookkeeping tables, the host's key store and the sync
// service client. Operations may come from several threads; the engine
// serialises them on its connection mutex, and a sync pass holds that mutex
// through its network calls.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/api.h"
#include "sync_core/error.h"
#include "sync_core/keystore.h"
#include "sync_core/store.h"
#include "sync_core/store_sqlite.h"

namespace tavrin_sync_core::engine {

template <typename T>
using Result = std::expected<T, SyncError>;

using store::FailingChange;

struct SyncStatus {
  std::optional<std::string> space_id;
  std::optional<std::string> sync_device_id;
  uint64_t pending_changes = 0;
  std::vector<FailingChange> failing_changes;
  std::optional<std::string> last_error;
  bool operator==(const SyncStatus&) const = default;
};

struct SyncDevice {
  std::string id;
  std::string account_device_id;
  std::string name;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> removed_at;
  bool is_this_device = false;
  bool operator==(const SyncDevice&) const = default;
};

struct JoinRequest {
  std::string pairing_id;
  std::string device_name;
  bool operator==(const JoinRequest&) const = default;
};

struct SpaceView {
  std::string space_id;
  std::vector<SyncDevice> devices;
  std::vector<JoinRequest> join_requests;
  bool operator==(const SpaceView&) const = default;
};

struct SyncReport {
  uint32_t pushed = 0;
  uint32_t pulled = 0;
  uint32_t conflicts = 0;
  uint32_t failed = 0;
  bool operator==(const SyncReport&) const = default;
};

// Both ends stripped of Unicode white space, U+200B, U+200E and U+FEFF.
std::string trim_device_name(std::string_view name);

// Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT", rolling back on any
// failure.
Result<void> in_transaction(const sqlite::Connection& conn, const std::function<Result<void>()>& body);

class SyncEngine {
 public:
  // Opens its own connection to the database file, creates the bookkeeping
  // tables, and on an enrolled device re-installs the change triggers and
  // adopts fields a newer schema now knows.
  static Result<std::unique_ptr<SyncEngine>> open(std::string_view database_path,
                                                  std::shared_ptr<Keystore> keystore,
                                                  std::shared_ptr<api::HttpTransport> transport,
                                                  std::shared_ptr<api::RequestSigner> signer);

  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  Result<SyncStatus> status();
  Result<SpaceView> space_view();
  // Leaves the space on this device only; the records stay.
  Result<void> forget_space();
  // Deletes the space on the service, then forgets it here.
  Result<void> start_over(std::string_view device_name);
  // One sync pass: stamp, push, pull, verify and merge.
  Result<SyncReport> sync();

  // The stored state row, or NotEnrolled.
  Result<store::SyncState> state();
  Result<Key> encryption_secret();
  Result<Key> space_key();

  // Stores the space key, then in one transaction forgets earlier
  // bookkeeping, marks every record for upload, saves a fresh state and
  // installs the triggers. The caller holds the connection.
  static Result<void> finish_enrollment(Keystore& keystore, const sqlite::Connection& conn,
                                        std::string_view space_id, std::string_view sync_device_id,
                                        const Key& space_key);
  // The same under the engine's connection mutex.
  Result<void> finish_enrollment(std::string_view space_id, std::string_view sync_device_id,
                                 const Key& space_key);

 private:
  SyncEngine(sqlite::Connection conn, std::shared_ptr<Keystore> keystore, api::Api api);
  Result<SyncReport> run_pass(const store::SyncState& state);

  std::shared_ptr<Keystore> keystore_;
  api::Api api_;
  std::mutex conn_mutex_;
  sqlite::Connection conn_;
};

}  // namespace tavrin_sync_core::engine
