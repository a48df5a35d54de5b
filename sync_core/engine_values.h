#pragma once
// The sync engine's plain results: what its status, space view and progress
// calls return. Light enough for the headers that only show them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin_sync_core::store {

// A change that failed to push or apply, as the status shows it.
struct FailingChange {
  std::string table;
  std::string row_id;
  std::string error;
  bool operator==(const FailingChange&) const = default;
};

}  // namespace tavrin_sync_core::store

namespace tavrin_sync_core::engine {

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

// Where a join of this device stands, as `join_progress` reports it.
struct JoinProgress {
  enum class Kind : uint8_t {
    Requested,  // waiting for another device to offer
    Offered,    // a code is shown on `device_name`; the user must type it here
    Answered,   // answered; waiting for the other device's approval
    Joined,     // approved and checked; this device is now enrolled
  };
  Kind kind = Kind::Requested;
  std::string device_name;  // Offered: the offering device's name

  static JoinProgress requested() { return {Kind::Requested, {}}; }
  static JoinProgress offered(std::string device_name) { return {Kind::Offered, std::move(device_name)}; }
  static JoinProgress answered() { return {Kind::Answered, {}}; }
  static JoinProgress joined() { return {Kind::Joined, {}}; }
  bool operator==(const JoinProgress&) const = default;
};

// Where an offer of this device stands, as `offer_progress` reports it.
enum class OfferProgress : uint8_t {
  Offered,   // the code is out; the joining device has not answered yet
  Approved,  // the joining device was approved (by this call or earlier)
};

}  // namespace tavrin_sync_core::engine
