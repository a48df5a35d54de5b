/*
 * Turns a SyncError into its fixed English message. The kind alone picks the sentence; the other
 * fields are read only for the kinds that fill them, and a kind without details gives a constant
 * text.
 */
#include "sync_core/error.h"

#include <fmt/format.h>

namespace tavrin_sync_core {

std::string SyncError::display() const {
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // kind that has no message.
  switch (kind) {
    case Kind::Host: return "host callback failed: " + text;
    // Status 503 with text "busy" gives "server returned 503: busy".
    case Kind::Server: return fmt::format("server returned {}: {}", status, text);
    case Kind::Database: return "database error: " + text;
    case Kind::Crypto: return "cryptographic check failed: " + text;
    case Kind::UnexpectedData: return "unexpected server data: " + text;
    case Kind::NotEnrolled: return "this device is not enrolled in a sync space";
    case Kind::AlreadyEnrolled: return "this device is already enrolled in a sync space";
    case Kind::NoSpace: return "the license has no sync space yet";
    case Kind::Unavailable: return "Tavrin Sync is not available on this server yet";
    case Kind::InvalidCode: return "invalid code: " + text;
    case Kind::WrongRecoveryKey: return "the recovery key does not open this space";
    case Kind::OutdatedRecoveryKey:
      return "this space's recovery key is from an older Tavrin; create a new one on a device that syncs";
    case Kind::DeviceRemoved: return "this device was removed from the sync space";
    case Kind::SpaceStartedOver: return "the sync space was started over on another device";
    case Kind::CodeMismatch: return "the pairing code does not match; pairing stopped";
    case Kind::PairingDeclined: return "the other device declined the pairing";
    case Kind::PairingCancelled: return "the other device cancelled the pairing";
    case Kind::PairingExpired: return "the pairing expired";
    // With `seen` 42 and `head` 40 this reads "the server went back from sequence 42 to 40".
    case Kind::SequenceWentBack:
      return fmt::format("the server went back from sequence {} to {}", seen, head);
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return {};
}

}  // namespace tavrin_sync_core
