// Creating the space, its recovery key, recovering into it and removing a
// device.

#include "sync_core/engine.h"
#include "sync_core/recovery.h"

namespace tavrin_sync_core::engine {

namespace {

// What the recovery signing key signs to admit this device.
Bytes recover_message(std::string_view space_id, const Key& signing_public_key,
                      const Key& encryption_public_key) {
  // The label ties the signature to this one purpose. The parts follow each other without
  // separators, so a changed label or order gives different signed bytes and breaks verification.
  static constexpr std::string_view label = "tavrin-sync/recover/v1";
  Bytes message(label.begin(), label.end());
  message.insert(message.end(), space_id.begin(), space_id.end());
  message.insert(message.end(), signing_public_key.begin(), signing_public_key.end());
  message.insert(message.end(), encryption_public_key.begin(), encryption_public_key.end());
  return message;
}

// A fresh recovery secret with its derived keys; the secret is wiped with it.
struct FreshRecovery {
  RecoveryKey secret{};
  // Optional because the keys can be derived only once the constructor body has filled `secret`.
  std::optional<RecoveryKeys> keys;
  FreshRecovery() {
    crypto::random_bytes(secret);
    keys.emplace(RecoveryKeys::derive(secret));
  }
  // Runs on the early error returns of the callers too. On success the returned key text is built
  // first, then the secret is wiped.
  ~FreshRecovery() { crypto::wipe(secret); }
};

}  // namespace

Result<void> require_not_enrolled(const sqlite::Connection& conn) {
  // The outer result carries a failed read, the inner optional the row itself. A database error is
  // thus passed on and not taken for "not enrolled".
  auto state = store::load_state(conn);
  if (!state) return std::unexpected(state.error());
  if (*state) return std::unexpected(SyncError::of(SyncError::Kind::AlreadyEnrolled));
  return {};
}

Result<std::string> SyncEngine::create_space(std::string_view device_name) {
  auto name = trim_device_name(device_name);
  // Held from the check to the end of the enrollment, network call included, so that no other
  // operation holding this mutex can enroll the device in between.
  std::lock_guard lock(conn_mutex_);
  if (auto outside = require_not_enrolled(conn_); !outside) return std::unexpected(outside.error());

  Key space_key;
  crypto::random_bytes(space_key);
  FreshRecovery recovery;
  // A lambda, so that each early return inside it still reaches the wipe of `space_key` below.
  auto enrolled = [&]() -> Result<void> {
    auto public_key = encryption_public_key(*keystore_);
    if (!public_key) return std::unexpected(public_key.error());
    auto body = recovery_fields(*recovery.keys, space_key);
    body["device_name"] = name;
    body["encryption_public_key"] = crypto::base64_encode(*public_key);
    // The space key is sealed to this device's own public key, so the body carries it in an
    // envelope and not in the clear.
    body["device_envelope"] = crypto::base64_encode(crypto::seal(*public_key, space_key));
    auto space = api_.create_space(body);
    if (!space) return std::unexpected(space.error());
    auto device_id = enrolled_device_id(*space);
    if (!device_id) return std::unexpected(device_id.error());
    // The static overload taking `conn_` is needed here: the member overload locks `conn_mutex_`,
    // which this method already holds and which is not recursive.
    return finish_enrollment(*keystore_, conn_, space->space_id, *device_id, space_key, Enrollment::NewSpace);
  }();
  crypto::wipe(space_key);
  if (!enrolled) return std::unexpected(enrolled.error());
  // The key text is handed out only after both the service and the local enrollment succeeded; a
  // failure above returns the error in its place.
  return codes::format_recovery_key(recovery.secret);
}

Result<std::string> SyncEngine::replace_recovery_key() {
  // Checked first, so a device outside a space gets NotEnrolled before a new secret is drawn or
  // the service is asked.
  if (auto enrolled = state(); !enrolled) return std::unexpected(enrolled.error());
  FreshRecovery recovery;
  auto space_key = this->space_key();
  if (!space_key) return std::unexpected(space_key.error());
  auto body = recovery_fields(*recovery.keys, *space_key);
  // The body is complete at this point, so the plain key need not stay in memory during the
  // request.
  crypto::wipe(*space_key);
  if (auto replaced = api_.replace_recovery_key(body); !replaced) return std::unexpected(replaced.error());
  return codes::format_recovery_key(recovery.secret);
}

Result<void> SyncEngine::recover(std::string_view recovery_key, std::string_view device_name) {
  auto name = trim_device_name(device_name);
  std::lock_guard lock(conn_mutex_);
  if (auto outside = require_not_enrolled(conn_); !outside) return std::unexpected(outside.error());

  // Parsed before the first request, so a mistyped key fails without contacting the service.
  auto secret = codes::parse_recovery_key(recovery_key);
  if (!secret) return std::unexpected(secret.error());
  auto keys = RecoveryKeys::derive(*secret);
  // The derived keys do all the work from here on.
  crypto::wipe(*secret);

  auto space = api_.space();
  if (!space) return std::unexpected(space.error());
  // A successful reply may still hold no space; that is NoSpace, not a failed request.
  if (!*space) return std::unexpected(SyncError::of(SyncError::Kind::NoSpace));
  const auto& space_id = (*space)->space_id;

  auto envelope = api_.recovery_envelope();
  if (!envelope) return std::unexpected(envelope.error());
  // Without a signature the typed key cannot be checked against the envelope, so this case has its
  // own error and is not reported as a wrong key.
  if (!envelope->signature) return std::unexpected(SyncError::of(SyncError::Kind::OutdatedRecoveryKey));
  // Sealing takes just a public key, so opening the envelope would not show who made it. The
  // signature does: it must match the verifying key derived from the typed secret. A wrong
  // recovery key therefore already fails here.
  if (!crypto::signature_matches(keys.verifying_key(), recovery_envelope_message(envelope->sealed_key),
                                 *envelope->signature)) {
    return std::unexpected(SyncError::of(SyncError::Kind::WrongRecoveryKey));
  }
  auto opened = crypto::open_sealed(keys.box_secret(), envelope->sealed_key);
  if (!opened) return std::unexpected(SyncError::of(SyncError::Kind::WrongRecoveryKey));
  auto space_key = crypto::key_from_slice(*opened, "space key");
  // Wiped before the conversion result is looked at, so the error return leaves no opened copy
  // behind.
  crypto::wipe(*opened);
  if (!space_key) return std::unexpected(space_key.error());

  auto enrolled = [&]() -> Result<void> {
    auto encryption_public = encryption_public_key(*keystore_);
    if (!encryption_public) return std::unexpected(encryption_public.error());
    auto signing_public = keystore_->signing_public_key();
    if (!signing_public) return std::unexpected(SyncError::from(signing_public.error()));

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["device_name"] = name;
    body["encryption_public_key"] = crypto::base64_encode(*encryption_public);
    // The recovered key is sealed again, now to this device's own key.
    body["device_envelope"] = crypto::base64_encode(crypto::seal(*encryption_public, *space_key));
    // Signing with the recovery key's own signing key binds the space id and both public keys of
    // this device together; it must cover the same encryption key that the body sends.
    body["recovery_signature"] =
        crypto::base64_encode(keys.sign(recover_message(space_id, *signing_public, *encryption_public)));
    auto recovered = api_.recover(body);
    if (!recovered) return std::unexpected(recovered.error());
    auto device_id = enrolled_device_id(*recovered);
    if (!device_id) return std::unexpected(device_id.error());
    // ExistingSpace dates undated local records at the clock's start, so the space's versions win
    // over them.
    return finish_enrollment(*keystore_, conn_, recovered->space_id, *device_id, *space_key,
                             Enrollment::ExistingSpace);
  }();
  crypto::wipe(*space_key);
  return enrolled;
}

// Takes no connection lock, as it touches neither the database nor the local enrollment.
Result<void> SyncEngine::remove_device(std::string_view sync_device_id) {
  auto removed = api_.remove_device(sync_device_id);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace tavrin_sync_core::engine
