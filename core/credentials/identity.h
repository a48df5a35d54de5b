#pragma once
// The device's identity in the credential store: its identifier and its
// Ed25519 signing key, made on first use, and the account's transaction id.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/client.h"
#include "core/credentials.h"
#include "core/proof.h"

namespace tavrin_core::credentials {

// A value taken from the store or newly made; `save_error` tells that a new
// value could not be stored.
template <class T>
struct Resolved {
  T value;
  std::optional<std::string> save_error;
};

// The text kept under (service, account), or a new upper-case UUID version 4
// stored there. Fails, minting nothing, when the entry cannot be read now.
std::expected<Resolved<std::string>, std::string> resolve_identifier(CredentialStore& store,
                                                                     std::string_view service,
                                                                     std::string_view account);

// The signing key from its 32-byte seed (a stored value of another length is
// replaced by a new seed); its public key is stored as base64 text beside it.
std::expected<Resolved<proof::SigningKey>, std::string> resolve_signing_key(CredentialStore& store);

// The failure names the next step: where a user stores the id.
inline constexpr std::string_view no_transaction_id_message =
    "This device has no Tavrin licence yet: no transaction id is stored. Store it with secret-tool under "
    "service \"app.tavrin.Tavrin.license\" and username \"transaction_id\", or in credentials.json (see the "
    "README).";

// The device identity for the life of the process: resolved once, then kept,
// so every call gives the same identifier and key.
class DeviceIdentity {
 public:
  explicit DeviceIdentity(std::shared_ptr<CredentialStore> store);

  struct Device {
    std::string device_id;
    proof::SigningKey signing_key;
  };

  // The identifier and key; fails while they cannot be read (the keyring is
  // locked or gone), minting nothing. A newly made part that could not be
  // stored is kept and its save tried again at each call.
  std::expected<Device, std::string> device();
  // Why a newly made part is not stored yet, if it is not.
  std::optional<std::string> save_error();

  // The device with the account's transaction id, read from the store at
  // each call; fails while the identity is not stored.
  std::expected<api::PaidAuthorization, std::string> paid_authorization();

 private:
  std::shared_ptr<CredentialStore> store_;
  std::mutex mutex_;
  std::optional<std::string> device_id_;
  std::optional<proof::SigningKey> signing_key_;
  std::optional<std::string> id_save_error_;
  std::optional<std::string> key_save_error_;
};

}  // namespace tavrin_core::credentials
