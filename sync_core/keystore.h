#pragma once
// The host's key store as the engine sees it, and the two sync secrets kept
// there: the device encryption secret (created on first use, never replaced)
// and the space key (fetched and opened on first use).

#include <expected>
#include <functional>
#include <optional>

#include "sync_core/crypto.h"
#include "sync_core/error.h"

namespace tavrin_sync_core {

enum class SyncSecret { DeviceEncryptionKey, SpaceKey };

class Keystore {
 public:
  virtual ~Keystore() = default;
  // Nothing when no value is stored.
  virtual std::expected<std::optional<Bytes>, HostError> load_secret(SyncSecret which) = 0;
  virtual std::expected<void, HostError> store_secret(SyncSecret which, ByteView bytes) = 0;
  virtual std::expected<Key, HostError> signing_public_key() = 0;
  virtual std::expected<Signature, HostError> sign(ByteView message) = 0;
};

namespace engine {

// The stored X25519 secret, or 32 fresh random bytes stored first.
std::expected<Key, SyncError> encryption_secret(Keystore& keystore);

// The X25519 public key of that secret.
std::expected<Key, SyncError> encryption_public_key(Keystore& keystore);

// This device's sealed copy of the space key, as the service keeps it.
using EnvelopeSource = std::function<std::expected<Bytes, SyncError>()>;

// The stored space key, or the envelope opened with the encryption secret
// and then stored.
std::expected<Key, SyncError> space_key(Keystore& keystore, const EnvelopeSource& fetch_envelope);

}  // namespace engine
}  // namespace tavrin_sync_core
