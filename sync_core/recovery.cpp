/*
 * Derives two independent key pairs from one recovery key, using a separate HKDF label for each,
 * and uses them to build the recovery fields. The space key is sealed to the box key, and the
 * signing key then signs the labelled envelope. Changing a label yields different keys, so
 * existing envelopes would no longer open.
 */
#include "sync_core/recovery.h"

#include <sodium.h>

namespace tavrin_sync_core {

RecoveryKeys RecoveryKeys::derive(const RecoveryKey& key) {
  RecoveryKeys keys;
  Key box_seed = crypto::hkdf_key(key, "tavrin-sync/recovery-box/v1");
  auto digest = crypto::sha512(box_seed);
  // The box secret is the first half of the 64-byte digest, as in libsodium's
  // crypto_box_seed_keypair.
  std::copy(digest.begin(), digest.begin() + 32, keys.box_secret_.begin());
  keys.box_public_key_ = crypto::box_public_key(keys.box_secret_);
  crypto::wipe(digest);
  crypto::wipe(box_seed);

  Key sign_seed = crypto::hkdf_key(key, "tavrin-sync/recovery-sign/v1");
  crypto_sign_seed_keypair(keys.verifying_key_.data(), keys.signing_key_.data(), sign_seed.data());
  crypto::wipe(sign_seed);
  return keys;
}

RecoveryKeys::~RecoveryKeys() {
  // Copies are allowed, and each one wipes its own secrets; the two public keys need no wiping.
  crypto::wipe(box_secret_);
  crypto::wipe(signing_key_);
}

Signature RecoveryKeys::sign(ByteView message) const {
  Signature signature;
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), signing_key_.data());
  return signature;
}

namespace engine {

Bytes recovery_envelope_message(ByteView envelope) {
  static constexpr std::string_view label = "tavrin-sync/recovery-envelope/v1";
  Bytes message(label.size() + envelope.size());
  // The inner copy returns the position just after the label, where the envelope then starts.
  std::copy(envelope.begin(), envelope.end(), std::copy(label.begin(), label.end(), message.begin()));
  return message;
}

nlohmann::ordered_json recovery_fields(const RecoveryKeys& keys, const Key& space_key) {
  auto envelope = crypto::seal(keys.box_public_key(), space_key);
  // The signature covers the raw envelope bytes, not their base64 text.
  auto signature = keys.sign(recovery_envelope_message(envelope));
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields["recovery_box_public_key"] = crypto::base64_encode(keys.box_public_key());
  fields["recovery_signing_public_key"] = crypto::base64_encode(keys.verifying_key());
  fields["recovery_envelope"] = crypto::base64_encode(envelope);
  fields["recovery_envelope_signature"] = crypto::base64_encode(signature);
  return fields;
}

}  // namespace engine
}  // namespace tavrin_sync_core
