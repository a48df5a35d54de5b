#pragma once
// The keys a recovery key yields (a box key pair that opens the space key
// kept by the service, a signing key that proves possession) and the
// recovery fields sent when a space is created or its recovery key replaced.

#include <nlohmann/json.hpp>

#include "sync_core/codes.h"
#include "sync_core/crypto.h"

namespace tavrin_sync_core {

class RecoveryKeys {
 public:
  static RecoveryKeys derive(const RecoveryKey& key);

  RecoveryKeys(const RecoveryKeys&) = default;
  RecoveryKeys& operator=(const RecoveryKeys&) = default;
  ~RecoveryKeys();

  // X25519 secret as derived (unclamped; X25519 clamps when using it).
  const Key& box_secret() const { return box_secret_; }
  const Key& box_public_key() const { return box_public_key_; }
  const Key& verifying_key() const { return verifying_key_; }

  Signature sign(ByteView message) const;

 private:
  RecoveryKeys() = default;
  Key box_secret_{};
  Key box_public_key_{};
  std::array<uint8_t, 64> signing_key_{};  // seed followed by the verifying key
  Key verifying_key_{};
};

namespace engine {

// "tavrin-sync/recovery-envelope/v1" followed by the envelope: what the
// recovery signing key signs.
Bytes recovery_envelope_message(ByteView envelope);

// recovery_box_public_key, recovery_signing_public_key, recovery_envelope
// (the space key sealed to the box key) and recovery_envelope_signature, all
// base64.
nlohmann::ordered_json recovery_fields(const RecoveryKeys& keys, const Key& space_key);

}  // namespace engine
}  // namespace tavrin_sync_core
