/*
 * Runs a password-based key exchange on libsodium's Ed25519 group and makes the MACs that confirm
 * it. Constructing an Exchange draws a secret scalar and builds the message to send; finish takes
 * the other side's message and hashes both into a SessionKey. Different codes do not make finish
 * fail: they lead to different session keys, which shows only when a MAC is checked. Callers must
 * therefore check a MAC before they rely on the key.
 */
#include "sync_core/pairing.h"

#include <sodium.h>

#include <algorithm>

namespace tavrin_sync_core {

namespace {

// Both sides hash these into the transcript, so changing either text stops a device from agreeing
// with one that has the former text.
constexpr std::string_view kOfferIdentity = "tavrin-sync/pair/offer/v2";
constexpr std::string_view kAnswerIdentity = "tavrin-sync/pair/answer/v2";

// The blinding points M and N of the usual SPAKE2 Ed25519 parameters: the
// seeds "M" and "N" expanded by HKDF-SHA256 (info "SPAKE2 arbitrary element")
// into a curve point with its cofactor cleared.
constexpr Key kM = {0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f,
                    0x8c, 0x78, 0x54, 0x96, 0x3b, 0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6,
                    0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr Key kN = {0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72,
                    0xea, 0xf9, 0xc3, 0xc6, 0x32, 0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65,
                    0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The password as a scalar: 48 bytes of HKDF-SHA256 (info "SPAKE2 pw") read
// as a big-endian number, reduced modulo the group order.
Key password_scalar(std::string_view code) {
  auto wide = crypto::hkdf_sha256({}, bytes_of(code), bytes_of("SPAKE2 pw"), 48);
  std::array<uint8_t, 64> little{};
  // libsodium reduces a 64-byte little-endian number. Reversing puts the last and least
  // significant byte of wide at little[0], and the upper 16 bytes stay zero.
  std::reverse_copy(wide.begin(), wide.end(), little.begin());
  Key scalar;
  crypto_core_ed25519_scalar_reduce(scalar.data(), little.data());
  crypto::wipe(wide);
  crypto::wipe(little);
  return scalar;
}

auto malformed() { return std::unexpected(SyncError::unexpected_data("the pairing message is malformed")); }

// The label gives each purpose its own MAC key, so an answer's tag does not pass as an approval's
// even under the same session key.
std::array<uint8_t, 32> mac_under(const Key& session, std::string_view label, ByteView message) {
  Key key = crypto::hkdf_key(session, label);
  auto tag = crypto::hmac_sha256(key, message);
  crypto::wipe(key);
  return tag;
}

// The parts are joined in a fixed order that the making and the checking side share through this
// function; reordering them breaks pairing with devices that use the present order.
Bytes answer_message_parts(std::string_view space_id, ByteView signing_public_key,
                           ByteView encryption_public_key, ByteView offer_message, ByteView answer_message,
                           std::string_view device_name) {
  Bytes out;
  append(out, bytes_of(space_id));
  append(out, signing_public_key);
  append(out, encryption_public_key);
  append(out, offer_message);
  append(out, answer_message);
  append(out, bytes_of(device_name));
  return out;
}

Bytes approval_message_parts(std::string_view space_id, ByteView encryption_public_key, ByteView envelope) {
  Bytes out;
  append(out, bytes_of(space_id));
  append(out, encryption_public_key);
  append(out, envelope);
  return out;
}

}  // namespace

std::array<uint8_t, 32> SessionKey::answer_mac(std::string_view space_id, ByteView signing_public_key,
                                               ByteView encryption_public_key, ByteView offer_message,
                                               ByteView answer_message, std::string_view device_name) const {
  return mac_under(bytes_, "tavrin-sync/pair-answer/v2",
                   answer_message_parts(space_id, signing_public_key, encryption_public_key, offer_message,
                                        answer_message, device_name));
}

bool SessionKey::answer_mac_matches(std::string_view space_id, ByteView signing_public_key,
                                    ByteView encryption_public_key, ByteView offer_message,
                                    ByteView answer_message, std::string_view device_name,
                                    ByteView mac) const {
  Key key = crypto::hkdf_key(bytes_, "tavrin-sync/pair-answer/v2");
  // The result is held in a local so that the derived key can be wiped before returning.
  bool matches =
      crypto::hmac_matches(key,
                           answer_message_parts(space_id, signing_public_key, encryption_public_key,
                                                offer_message, answer_message, device_name),
                           mac);
  crypto::wipe(key);
  return matches;
}

std::array<uint8_t, 32> SessionKey::approval_mac(std::string_view space_id, ByteView encryption_public_key,
                                                 ByteView envelope) const {
  return mac_under(bytes_, "tavrin-sync/pair-approval/v2",
                   approval_message_parts(space_id, encryption_public_key, envelope));
}

bool SessionKey::approval_mac_matches(std::string_view space_id, ByteView encryption_public_key,
                                      ByteView envelope, ByteView mac) const {
  Key key = crypto::hkdf_key(bytes_, "tavrin-sync/pair-approval/v2");
  bool matches =
      crypto::hmac_matches(key, approval_message_parts(space_id, encryption_public_key, envelope), mac);
  crypto::wipe(key);
  return matches;
}

Exchange Exchange::offer(std::string_view code) { return Exchange('A', code); }
Exchange Exchange::answer(std::string_view code) { return Exchange('B', code); }

// The password scalar must be ready before the body runs, because the blinding uses it. Side A
// blinds with M and side B with N, and finish removes the other side's point accordingly.
Exchange::Exchange(char side, std::string_view code)
    : side_(side), password_hash_(crypto::sha256(bytes_of(code))), password_scalar_(password_scalar(code)) {
  // X = x·B + w·M for side A, Y = y·B + w·N for side B.
  Key element, blinding;
  // Reducing 64 random bytes keeps the scalar close to uniform over the group order. The base
  // multiplication reports failure for a zero scalar, and then a new one is drawn.
  do {
    std::array<uint8_t, 64> wide;
    crypto::random_bytes(wide);
    crypto_core_ed25519_scalar_reduce(scalar_.data(), wide.data());
    crypto::wipe(wide);
  } while (crypto_scalarmult_ed25519_base_noclamp(element.data(), scalar_.data()) != 0);
  message_[0] = static_cast<uint8_t>(side);
  // The noclamp variants use the scalar exactly as given. Clamping would change its bits, and w·M
  // added here would no longer cancel against w·M subtracted by the other side.
  if (crypto_scalarmult_ed25519_noclamp(blinding.data(), password_scalar_.data(),
                                        side == 'A' ? kM.data() : kN.data()) == 0) {
    crypto_core_ed25519_add(message_.data() + 1, element.data(), blinding.data());
  } else {
    // w·M is the identity only when the password scalar is zero.
    std::copy(element.begin(), element.end(), message_.begin() + 1);
  }
}

Exchange::Exchange(Exchange&& other) noexcept
    : side_(other.side_),
      password_hash_(other.password_hash_),
      password_scalar_(other.password_scalar_),
      scalar_(other.scalar_),
      message_(other.message_),
      finished_(other.finished_) {
  // The source is marked finished as its scalars are wiped, so calling finish on it gives an error
  // and not a key made from zeros.
  other.finished_ = true;
  crypto::wipe(other.scalar_);
  crypto::wipe(other.password_scalar_);
}

Exchange::~Exchange() {
  crypto::wipe(scalar_);
  crypto::wipe(password_scalar_);
  crypto::wipe(password_hash_);
}

// Undoes the other side's blinding and multiplies by the own scalar. With equal codes A gets
// x·(y·B) and B gets y·(x·B), which is the same point.
std::expected<SessionKey, SyncError> Exchange::finish(ByteView other) && {
  if (finished_) return malformed();
  // Set before the message is looked at, so a malformed message uses up the exchange as well.
  finished_ = true;
  const uint8_t other_side = side_ == 'A' ? 'B' : 'A';
  if (other.size() != kMessageSize || other[0] != other_side) return malformed();
  auto element = other.subspan(1);
  // Accepts only a canonical encoding of a point in the main subgroup, which keeps small-order
  // points out of the multiplication below.
  if (crypto_core_ed25519_is_valid_point(element.data()) != 1) return malformed();
  // A message that reflects our own element back is refused.
  if (std::equal(element.begin(), element.end(), message_.begin() + 1)) return malformed();

  // K = x·(Y − w·N) on side A, y·(X − w·M) on side B.
  Key unblinding, unblinded, shared;
  if (crypto_scalarmult_ed25519_noclamp(unblinding.data(), password_scalar_.data(),
                                        side_ == 'A' ? kN.data() : kM.data()) != 0 ||
      crypto_core_ed25519_sub(unblinded.data(), element.data(), unblinding.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(shared.data(), scalar_.data(), unblinded.data()) != 0) {
    return malformed();
  }
  ByteView own(message_.data() + 1, 32);
  // The transcript names elements by role, not by who computes it, so both sides hash the offer's
  // element first.
  ByteView offer = side_ == 'A' ? own : element;
  ByteView answer = side_ == 'A' ? element : own;
  // Six parts of 32 bytes each, 192 in total, so the boundaries are fixed without length fields.
  // The code's hash is among them, so the code affects the key directly as well as through the
  // shared point.
  Bytes transcript;
  append(transcript, password_hash_);
  append(transcript, crypto::sha256(bytes_of(kOfferIdentity)));
  append(transcript, crypto::sha256(bytes_of(kAnswerIdentity)));
  append(transcript, offer);
  append(transcript, answer);
  append(transcript, shared);
  SessionKey key(crypto::sha256(transcript));
  crypto::wipe(transcript);
  crypto::wipe(shared);
  crypto::wipe(scalar_);
  return key;
}

}  // namespace tavrin_sync_core
