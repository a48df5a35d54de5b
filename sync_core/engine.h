#pragma once
// The sync engine's one object: its own connection to the application's
// database with the bookkeeping tables, the host's key store and the sync
// service client. Operations may come from several threads; the engine
// serialises them on its connection mutex, and a sync pass holds that mutex
// through its network calls.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/api.h"
#include "sync_core/codes.h"
#include "sync_core/engine_values.h"
#include "sync_core/error.h"
#include "sync_core/keystore.h"
#include "sync_core/pairing.h"
#include "sync_core/store.h"
#include "sync_core/store_sqlite.h"

namespace tavrin_sync_core::engine {

template <typename T>
using Result = std::expected<T, SyncError>;

// The error a closed pairing gives, by its closing reason (none: cancelled).
SyncError closed_pairing_error(const std::optional<api::ClosedReason>& reason);

// AlreadyEnrolled when the connection's database holds a state row.
Result<void> require_not_enrolled(const sqlite::Connection& conn);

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

  // Creates the account's space from this device, with a fresh space key and
  // recovery key, and enrolls this device. Gives the recovery key text
  // (26 base32 characters in groups of four joined by "-"), shown once.
  Result<std::string> create_space(std::string_view device_name);
  // Gives the space a new recovery key; the old one stops opening it.
  Result<std::string> replace_recovery_key();
  // Enrolls this device in the account's space with the recovery key as the
  // user typed it. Note the order: the key first, then the device name.
  Result<void> recover(std::string_view recovery_key, std::string_view device_name);
  // Removes another device from the space on the service.
  Result<void> remove_device(std::string_view sync_device_id);

  // Joining device: asks the service for a pairing; gives its id. Replaces
  // any earlier pending join of this device.
  Result<std::string> request_to_join(std::string_view device_name);
  // Answers the offer with the code typed by the user.
  Result<void> answer_pairing(std::string_view pairing_id, std::string_view code);
  // Follows the pairing; at the approval checks it and enrolls this device.
  Result<JoinProgress> join_progress(std::string_view pairing_id);
  // Forgets the pending join and closes the pairing as cancelled.
  Result<void> cancel_joining(std::string_view pairing_id);

  // Offering device: draws the six-digit code, posts this device's side of
  // the exchange and gives the code to show.
  Result<std::string> offer_pairing(std::string_view pairing_id);
  // Follows the pairing; once the joining device answered with the right
  // code, hands it the space key. `may_approve`, when given, is asked just
  // before the approval is posted: when it says no, nothing is posted, the
  // offer is dropped and the call fails with PairingCancelled.
  Result<OfferProgress> offer_progress(std::string_view pairing_id,
                                       const std::function<bool()>& may_approve = {});
  // Drops the local offer, if any, and closes the pairing as declined.
  Result<void> decline_pairing(std::string_view pairing_id);

  // The source of the pairing code's random draws (the system's secure
  // source unless replaced, e.g. by a test).
  void set_code_random_source(codes::RandomSource random);

  // The stored state row, or NotEnrolled.
  Result<store::SyncState> state();
  Result<Key> encryption_secret();
  Result<Key> space_key();

  // Whether the enrollment made the space or joined one that holds records.
  enum class Enrollment { NewSpace, ExistingSpace };
  // Stores the space key, then in one transaction forgets earlier
  // bookkeeping, marks every record for upload, saves a fresh state and
  // installs the triggers. The caller holds the connection. Records without
  // dates of their own are dated now in a new space; joining, they are dated
  // at the clock's start, so that the space's version of a record this
  // device also holds (a built-in prompt has the same id everywhere) wins
  // over this device's untouched copy, while records only here still go up.
  static Result<void> finish_enrollment(Keystore& keystore, const sqlite::Connection& conn,
                                        std::string_view space_id, std::string_view sync_device_id,
                                        const Key& space_key, Enrollment enrollment);
  // The same under the engine's connection mutex.
  Result<void> finish_enrollment(std::string_view space_id, std::string_view sync_device_id,
                                 const Key& space_key, Enrollment enrollment);

 private:
  SyncEngine(sqlite::Connection conn, std::shared_ptr<Keystore> keystore, api::Api api);
  Result<SyncReport> run_pass(const store::SyncState& state);
  Result<void> enroll_approved(std::string_view pairing_id, const api::PairingWire& pairing);
  Result<void> approve_answer(std::string_view pairing_id, const api::PairingWire& pairing,
                              const std::function<bool()>& may_approve);

  // The pending join of this device as the joining side.
  struct Join {
    std::string pairing_id;
    std::string space_id;
    std::string device_name;
    std::optional<SessionKey> session_key;
  };
  // One pending offer of this device as the offering side.
  struct Offer {
    Exchange exchange;
    Bytes message;
  };

  std::shared_ptr<Keystore> keystore_;
  api::Api api_;
  std::mutex conn_mutex_;
  sqlite::Connection conn_;
  // Lock order: the connection mutex before the join mutex; the offer mutex
  // is never held with another.
  std::mutex offers_mutex_;
  std::map<std::string, Offer, std::less<>> offers_;
  std::mutex join_mutex_;
  std::optional<Join> join_;
  std::mutex random_mutex_;
  codes::RandomSource code_random_ = crypto::random_bytes;
};

}  // namespace tavrin_sync_core::engine
