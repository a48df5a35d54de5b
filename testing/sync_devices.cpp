#include "testing/sync_devices.h"

#include <sodium.h>

#include <stdexcept>

#include "sync_core/recovery.h"

namespace tavrin_testing {

namespace {

std::string b64(sync::ByteView bytes) { return sync::crypto::base64_encode(bytes); }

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
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key_.secret().data());
  return signature;
}

void MemoryKeystore::fail_next_sign(std::string message) {
  std::lock_guard lock(mutex_);
  sign_failure_ = std::move(message);
}

void MemoryKeystore::sign_with(tavrin_core::proof::SigningKey key) {
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
}

SyncTestDevice::SyncTestDevice(SyncService& service, const std::string& transaction_id,
                               const std::string& device_id)
    : path_(dir_ / "Tavrin.sqlite"),
      transport_(std::make_shared<SyncTestTransport>(service.base_url())),
      api_(transport_, nullptr),
      service_(service) {
  auto key = tavrin_core::proof::SigningKey::generate();
  signer_ = std::make_shared<SyncTestSigner>(transaction_id, device_id, key);
  keystore_ = std::make_shared<MemoryKeystore>(key);
  api_ = sync::api::Api(transport_, signer_);
  service.register_device(transaction_id, device_id, signer_->public_key());
  auto app = tavrin_core::db::Database::open(path_);
  if (!app) throw std::runtime_error(app.error().message);
  app_.emplace(std::move(*app));
  reopen_engine();
}

void SyncTestDevice::reopen_engine() {
  engine_.reset();
  engine_ = or_throw(sync::engine::SyncEngine::open(path_.string(), keystore_, transport_, signer_), "open");
}

void SyncTestDevice::create_space(const std::string& name) {
  recovery_key_ = tavrin_testing::create_space(*engine_, api_, name);
}

void SyncTestDevice::join_space(const sync::RecoveryKey& recovery_key, const std::string& name) {
  tavrin_testing::join_space(*engine_, api_, signer_->public_key(), recovery_key, name);
}

namespace {

void enroll(sync::engine::SyncEngine& engine, const sync::api::SpaceWire& space, const sync::Key& space_key) {
  if (!space.me.sync_device_id) throw std::runtime_error("the service does not list this device");
  auto done = engine.finish_enrollment(space.space_id, *space.me.sync_device_id, space_key);
  if (!done) throw std::runtime_error("enrollment: " + done.error().display());
}

}  // namespace

sync::RecoveryKey create_space(sync::engine::SyncEngine& engine, sync::api::Api& api, const std::string& name) {
  sync::RecoveryKey recovery_key{};
  sync::crypto::random_bytes(recovery_key);
  sync::Key space_key;
  sync::crypto::random_bytes(space_key);
  auto keys = sync::RecoveryKeys::derive(recovery_key);
  auto members = sync::engine::recovery_fields(keys, space_key);
  auto secret = or_throw(engine.encryption_secret(), "encryption secret");
  auto public_key = sync::crypto::box_public_key(secret);
  members["device_name"] = name;
  members["encryption_public_key"] = b64(public_key);
  members["device_envelope"] = b64(sync::crypto::seal(public_key, space_key));
  enroll(engine, or_throw(api.create_space(members), "create space"), space_key);
  return recovery_key;
}

void join_space(sync::engine::SyncEngine& engine, sync::api::Api& api, const sync::Key& signing_public_key,
                const sync::RecoveryKey& recovery_key, const std::string& name) {
  auto keys = sync::RecoveryKeys::derive(recovery_key);
  auto space = or_throw(api.space(), "space");
  if (!space) throw std::runtime_error("the account has no space to join");
  auto envelope = or_throw(api.recovery_envelope(), "recovery envelope");
  auto opened =
      or_throw(sync::crypto::open_sealed(keys.box_secret(), envelope.sealed_key), "recovery envelope");
  auto space_key = or_throw(sync::crypto::key_from_slice(opened, "space key"), "space key");
  auto secret = or_throw(engine.encryption_secret(), "encryption secret");
  auto public_key = sync::crypto::box_public_key(secret);
  std::string_view label = "tavrin-sync/recover/v1";
  sync::Bytes message(label.begin(), label.end());
  message.insert(message.end(), space->space_id.begin(), space->space_id.end());
  message.insert(message.end(), signing_public_key.begin(), signing_public_key.end());
  message.insert(message.end(), public_key.begin(), public_key.end());
  nlohmann::ordered_json members;
  members["device_name"] = name;
  members["encryption_public_key"] = b64(public_key);
  members["device_envelope"] = b64(sync::crypto::seal(public_key, space_key));
  members["recovery_signature"] = b64(keys.sign(message));
  enroll(engine, or_throw(api.recover(members), "recover"), space_key);
}

}  // namespace tavrin_testing
