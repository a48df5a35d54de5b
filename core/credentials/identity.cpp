/*
 * Loads the device's identifier and signing key from the credential store, or makes them when the
 * store has none, and keeps them in memory with any failure to save them. device() fills the kept
 * parts through the two resolve functions and retries pending saves, and save_error() tells what
 * is still unsaved. paid_authorization() calls both before it reads the transaction id. The mutex
 * guards the kept parts.
 */
#include "core/credentials/identity.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>

#include "core/base64.h"
#include "core/models.h"

namespace tavrin_core::credentials {
namespace {

std::string save_failure(std::string_view what) {
  return fmt::format("Couldn't save {} to the credential store; see the log for the cause.", what);
}

// Stores the public key's base64 text beside the seed; an unchanged value
// writes nothing.
bool store_public_key(CredentialStore& store, const proof::SigningKey& key) {
  auto public_key = key.public_key();
  return store.write(activation_service, public_key_account, base64::encode(public_key));
}

}  // namespace

std::expected<Resolved<std::string>, std::string> resolve_identifier(CredentialStore& store,
                                                                     std::string_view service,
                                                                     std::string_view account) {
  auto loaded = store.load(service, account);
  if (!loaded) return std::unexpected(loaded.error());
  // An empty stored text still counts as found; only an absent entry leads to a new identifier.
  if (*loaded) return Resolved<std::string>{std::move(**loaded), std::nullopt};
  Resolved<std::string> made{models::new_id(), std::nullopt};
  // A failed write does not fail the call: the new identifier is returned with the error, and
  // device() keeps both.
  if (!store.write(service, account, made.value)) made.save_error = save_failure("this device's identifier");
  return made;
}

std::expected<Resolved<proof::SigningKey>, std::string> resolve_signing_key(CredentialStore& store) {
  auto loaded = store.load_bytes(activation_service, private_key_account);
  if (!loaded) return std::unexpected(loaded.error());
  std::optional<proof::SigningKey> key;
  if (*loaded) key = proof::SigningKey::from_seed(**loaded);
  std::optional<std::string> save_error;
  // True for an absent entry and for a stored value that from_seed turned down.
  const bool made = !key;
  if (made) {
    // sodium_init() gives 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) return std::unexpected(std::string("The cryptography library could not start."));
    std::array<unsigned char, 32> seed;
    randombytes_buf(seed.data(), seed.size());
    key = proof::SigningKey::from_seed(seed);
    if (!store.write_bytes(activation_service, private_key_account, seed)) {
      save_error = save_failure("this device's signing key");
    }
    // Wiped only after the key is built and the store has been given the seed; unlike a plain
    // memset, this call is not optimised away.
    sodium_memzero(seed.data(), seed.size());
  }
  // The public key can always be derived again: only a new key's is owed.
  if (!store_public_key(store, *key) && made && !save_error) {
    // Reached only when the seed itself was saved, so a seed failure keeps its own message.
    save_error = save_failure("this device's public key");
  }
  return Resolved<proof::SigningKey>{std::move(*key), std::move(save_error)};
}

DeviceIdentity::DeviceIdentity(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}

std::expected<DeviceIdentity::Device, std::string> DeviceIdentity::device() {
  std::lock_guard lock(mutex_);
  // Each part is resolved once and kept; a kept part whose save failed is
  // saved again, never replaced.
  if (!device_id_) {
    auto id = resolve_identifier(*store_, device_service, device_id_account);
    if (!id) return std::unexpected(id.error());
    // Kept before the key is tried: if the key then fails, the next call does not make a second
    // identifier.
    device_id_ = std::move(id->value);
    id_save_error_ = std::move(id->save_error);
  } else if (id_save_error_ && store_->write(device_service, device_id_account, *device_id_)) {
    id_save_error_.reset();
  }
  if (!signing_key_) {
    auto key = resolve_signing_key(*store_);
    if (!key) return std::unexpected(id_save_error_ ? *id_save_error_ : key.error());
    signing_key_ = std::move(key->value);
    key_save_error_ = std::move(key->save_error);
  } else if (key_save_error_) {
    // In libsodium an Ed25519 secret key is the 32-byte seed followed by the public key, so the
    // first 32 bytes are the seed to store.
    std::span<const unsigned char> seed(signing_key_->secret().data(), 32);
    if (store_->write_bytes(activation_service, private_key_account, seed) &&
        store_public_key(*store_, *signing_key_)) {
      key_save_error_.reset();
    }
  }
  return Device{*device_id_, *signing_key_};
}

std::optional<std::string> DeviceIdentity::save_error() {
  std::lock_guard lock(mutex_);
  return id_save_error_ ? id_save_error_ : key_save_error_;
}

std::expected<api::PaidAuthorization, std::string> DeviceIdentity::paid_authorization() {
  // No lock is held here: device() and save_error() each take the mutex, which is not recursive.
  auto device = this->device();
  if (!device) return std::unexpected(device.error());
  if (auto unsaved = save_error()) return std::unexpected(*unsaved);
  auto transaction = store_->load(license_service, transaction_id_account);
  if (!transaction) return std::unexpected(transaction.error());
  if (!*transaction || (*transaction)->empty())
    return std::unexpected(std::string(no_transaction_id_message));
  return api::PaidAuthorization{std::move(**transaction), std::move(device->device_id),
                                std::move(device->signing_key)};
}

}  // namespace tavrin_core::credentials
