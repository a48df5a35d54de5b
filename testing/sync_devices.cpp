/*
 * Builds the client side of the sync tests. A SyncTestDevice generates one signing key, gives a
 * copy each to its request signer and its key store, and registers the public half with the
 * service before its engine opens, so both requests and records verify against the same registered
 * key. The engine and the application database share one file in the device's temporary directory.
 * MemoryKeystore guards its key, secrets and scripted failures with one mutex.
 */
#include "testing/sync_devices.h"

#include <sodium.h>

#include <stdexcept>

namespace tavrin_testing {

namespace {

// Turns an error result into an exception, so a failed setup step ends the test with the step's
// name and the error's text.
template <typename T>
T or_throw(std::expected<T, sync::SyncError> value, const char* what) {
  if (!value) throw std::runtime_error(std::string(what) + ": " + value.error().display());
  return std::move(*value);
}

}  // namespace

std::expected<std::optional<sync::Bytes>, sync::HostError> MemoryKeystore::load_secret(
    sync::SyncSecret which) {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find(which);
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, sync::HostError> MemoryKeystore::store_secret(sync::SyncSecret which,
                                                                  sync::ByteView bytes) {
  std::lock_guard lock(mutex_);
  // A scripted failure is used up by one call and returns before the map is touched, so the
  // earlier secret stays and the next store succeeds.
  if (store_failure_) {
    auto failure = std::move(*store_failure_);
    store_failure_.reset();
    return std::unexpected(sync::HostError{failure});
  }
  secrets_[which] = sync::Bytes(bytes.begin(), bytes.end());
  return {};
}

std::expected<sync::Key, sync::HostError> MemoryKeystore::signing_public_key() {
  std::lock_guard lock(mutex_);
  return key_.public_key();
}

std::expected<sync::Signature, sync::HostError> MemoryKeystore::sign(sync::ByteView message) {
  std::lock_guard lock(mutex_);
  if (sign_failure_) {
    auto failure = std::move(*sign_failure_);
    sign_failure_.reset();
    return std::unexpected(sync::HostError{failure});
  }
  sync::Signature signature;
  // The length pointer may be null because a detached signature has a fixed size.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key_.secret().data());
  return signature;
}

void MemoryKeystore::fail_next_sign(std::string message) {
  std::lock_guard lock(mutex_);
  sign_failure_ = std::move(message);
}

void MemoryKeystore::fail_next_store(std::string message) {
  std::lock_guard lock(mutex_);
  store_failure_ = std::move(message);
}

// Changes only the key store. The request signer keeps its own copy of the first key, so requests
// still verify while new record signatures no longer match the registered key.
void MemoryKeystore::sign_with(tavrin_core::proof::SigningKey key) {
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
}

SyncTestDevice::SyncTestDevice(SyncService& service, const std::string& transaction_id,
                               const std::string& device_id, tavrin_core::net::HttpLimits limits)
    : path_(dir_ / "Tavrin.sqlite"),
      transport_(std::make_shared<SyncTestTransport>(service.base_url(), limits)),
      api_(transport_, nullptr),
      service_(service) {
  auto key = tavrin_core::proof::SigningKey::generate();
  signer_ = std::make_shared<SyncTestSigner>(transaction_id, device_id, key);
  keystore_ = std::make_shared<MemoryKeystore>(key);
  // The initializer list gave api_ a null signer because the key did not exist yet; this replaces
  // it before first use.
  api_ = sync::api::Api(transport_, signer_);
  service.register_device(transaction_id, device_id, signer_->public_key());
  auto app = tavrin_core::db::Database::open(path_);
  if (!app) throw std::runtime_error(app.error().message);
  app_.emplace(std::move(*app));
  reopen_engine();
}

void SyncTestDevice::reopen_engine() {
  // The old engine must go first: the assignment below destroys it only after the new one has
  // opened the same file.
  engine_.reset();
  engine_ = or_throw(sync::engine::SyncEngine::open(path_.string(), keystore_, transport_, signer_), "open");
}

void SyncTestDevice::create_space(const std::string& name) {
  auto text = or_throw(engine_->create_space(name), "create space");
  recovery_key_ = or_throw(sync::codes::parse_recovery_key(text), "recovery key");
}

// Leaves this device's recovery_key_ alone; only create_space sets it.
void SyncTestDevice::join_space(const sync::RecoveryKey& recovery_key, const std::string& name) {
  auto recovered = engine_->recover(sync::codes::format_recovery_key(recovery_key), name);
  if (!recovered) throw std::runtime_error("recover: " + recovered.error().display());
}

}  // namespace tavrin_testing
