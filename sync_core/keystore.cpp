/*
 * Loads the two sync secrets from the host's key store and creates or fetches them when they are
 * missing. The space key depends on the encryption secret, which opens the envelope that carries
 * it. A newly made or opened key is returned only after the store has accepted it.
 */
#include "sync_core/keystore.h"

namespace tavrin_sync_core::engine {

namespace {

// The stored secret checked to be a key, or nothing when none is stored.
std::expected<std::optional<Key>, SyncError> load_key(Keystore& keystore, SyncSecret which,
                                                      std::string_view name) {
  // Two levels: the outer result says whether the store answered, the inner optional whether it
  // holds a value.
  auto stored = keystore.load_secret(which);
  if (!stored) return std::unexpected(SyncError::from(stored.error()));
  if (!*stored) return std::nullopt;
  auto key = crypto::key_from_slice(**stored, name);
  // The loaded bytes are wiped before the check's result is looked at, so the failing path clears
  // them too.
  crypto::wipe(**stored);
  if (!key) return std::unexpected(key.error());
  return *key;
}

}  // namespace

std::expected<Key, SyncError> encryption_secret(Keystore& keystore) {
  auto stored = load_key(keystore, SyncSecret::DeviceEncryptionKey, "device encryption key");
  // A stored value that is not a key ends here as an error and is not replaced by a new secret.
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return **stored;
  Key secret;
  crypto::random_bytes(secret);
  if (auto saved = keystore.store_secret(SyncSecret::DeviceEncryptionKey, secret); !saved) {
    crypto::wipe(secret);
    return std::unexpected(SyncError::from(saved.error()));
  }
  return secret;
}

std::expected<Key, SyncError> encryption_public_key(Keystore& keystore) {
  auto secret = encryption_secret(keystore);
  if (!secret) return std::unexpected(secret.error());
  auto public_key = crypto::box_public_key(*secret);
  crypto::wipe(*secret);
  return public_key;
}

std::expected<Key, SyncError> space_key(Keystore& keystore, const EnvelopeSource& fetch_envelope) {
  auto stored = load_key(keystore, SyncSecret::SpaceKey, "space key");
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return **stored;
  // The envelope comes first, so a failed fetch does not cause an encryption secret to be created.
  auto envelope = fetch_envelope();
  if (!envelope) return std::unexpected(envelope.error());
  auto secret = encryption_secret(keystore);
  if (!secret) return std::unexpected(secret.error());
  auto opened = crypto::open_sealed(*secret, *envelope);
  crypto::wipe(*secret);
  if (!opened) return std::unexpected(opened.error());
  auto key = crypto::key_from_slice(*opened, "space key");
  crypto::wipe(*opened);
  if (!key) return std::unexpected(key.error());
  if (auto saved = keystore.store_secret(SyncSecret::SpaceKey, *key); !saved) {
    return std::unexpected(SyncError::from(saved.error()));
  }
  return *key;
}

}  // namespace tavrin_sync_core::engine
