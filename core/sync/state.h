#pragma once
// What the interface shows about sync, and the texts users see for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/time.h"
#include "sync_core/engine_values.h"
#include "sync_core/error.h"

namespace tavrin_core::sync::state {

using tavrin_sync_core::SyncError;
using tavrin_sync_core::engine::FailingChange;
using tavrin_sync_core::engine::JoinRequest;
using tavrin_sync_core::engine::SyncDevice;
using tavrin_sync_core::engine::SyncStatus;

// Which situation the sync page shows.
struct SyncPhase {
  enum class Kind : uint8_t { Checking, ServerNotice, Off, Join, Paused, On, Failed };
  Kind kind = Kind::Checking;
  std::string message;  // Failed: the user text of the error

  static SyncPhase of(Kind kind) { return SyncPhase{kind, {}}; }
  static SyncPhase failed(std::string message) { return SyncPhase{Kind::Failed, std::move(message)}; }
  // The phase an engine result means for a device enrolled or not.
  static SyncPhase resolve(bool is_enrolled, const std::optional<SyncError>& error);

  bool operator==(const SyncPhase&) const = default;
};

// The adding device's side of pairing.
struct AddDeviceStep {
  enum class Kind : uint8_t { Idle, ShowingCode, Approved, Failed };
  Kind kind = Kind::Idle;
  std::string pairing_id;   // ShowingCode
  std::string device_name;  // ShowingCode, Approved: the joining device
  std::string code;         // ShowingCode, as display_code groups it
  std::string message;      // Failed

  static AddDeviceStep idle() { return {}; }
  static AddDeviceStep showing_code(std::string pairing_id, std::string device_name, std::string code) {
    return {Kind::ShowingCode, std::move(pairing_id), std::move(device_name), std::move(code), {}};
  }
  static AddDeviceStep approved(std::string device_name) {
    return {Kind::Approved, {}, std::move(device_name), {}, {}};
  }
  static AddDeviceStep failed(std::string message) { return {Kind::Failed, {}, {}, {}, std::move(message)}; }

  bool operator==(const AddDeviceStep&) const = default;
};

// The joining device's side.
struct JoinStep {
  enum class Kind : uint8_t { Idle, Asking, WaitingForCode, EnterCode, CheckingCode, Failed };
  Kind kind = Kind::Idle;
  std::string device_name;  // EnterCode: the device that shows the code
  std::string message;      // Failed

  static JoinStep of(Kind kind) { return JoinStep{kind, {}, {}}; }
  static JoinStep enter_code(std::string device_name) {
    return JoinStep{Kind::EnterCode, std::move(device_name), {}};
  }
  static JoinStep failed(std::string message) { return JoinStep{Kind::Failed, {}, std::move(message)}; }

  bool operator==(const JoinStep&) const = default;
};

// Copied whole into SyncChanged and compared whole.
struct SyncState {
  SyncPhase phase;
  bool is_enrolled = false;
  std::vector<SyncDevice> devices;
  std::vector<JoinRequest> join_requests;
  std::optional<std::string> notice;  // why this device left the space
  uint32_t pending_changes = 0;
  std::vector<FailingChange> failing_changes;
  bool is_syncing = false;
  std::optional<std::string> last_error;
  std::optional<std::string> new_recovery_key;  // shown once, never stored
  AddDeviceStep add_device_step;
  JoinStep join_step;
  std::optional<support::UtcTime> last_synced;

  // Takes the status's pending and failing changes and the sentence of its
  // last error; nothing else. A status of a space, given to a device that is
  // no longer enrolled, is stale and changes nothing.
  void apply(SyncStatus status);

  bool operator==(const SyncState&) const = default;
};

// The notices of a device that left the space because of another device.
inline constexpr std::string_view removed_notice =
    "This device was removed from Tavrin Sync. It kept its data.";
inline constexpr std::string_view started_over_notice =
    "Tavrin Sync was started over on another device. This device kept its data.";

// The user text of a sync engine error.
std::string message(const SyncError& error);

// A text made into a sentence: first character upper-cased, a final "."; any
// text mentioning "not enrolled in sync" becomes the removal notice.
std::string sentence(std::string_view text);

// The code in groups of three characters joined by a space.
std::string display_code(std::string_view code);

}  // namespace tavrin_core::sync::state
