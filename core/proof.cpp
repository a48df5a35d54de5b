/*
 * Builds the proof that goes with a device request: a timestamp, a fresh nonce and an Ed25519
 * signature over both and the request's details. device_request_proof hashes the payload's
 * canonical JSON and passes the hash on to device_request_proof_for_hash, which joins the fields
 * with request_message and signs the result. The JSON functions fix the Speech form for the shared
 * writer, so the hash and the canonical text agree on one form. SigningKey holds the secret and
 * wipes its own copy on destruction.
 */
#include "core/proof.h"

#include <sodium.h>

#include <chrono>

#include "core/support/request_json.h"
#include "core/support/unicode.h"

namespace tavrin_core::proof {

namespace request_json = support::request_json;

namespace {

void ensure_sodium() {
  // A function-local static is initialized once, even when several threads arrive together.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::string to_base64(const unsigned char* bytes, size_t length) {
  // The macro's length includes a terminating zero: 24 bytes need 33 characters here and leave a
  // string of 32.
  std::string out(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace

SigningKey SigningKey::generate() {
  ensure_sodium();
  SigningKey key;
  std::array<unsigned char, 32> public_key;
  // The separate public key can be dropped because the 64-byte secret form contains it;
  // public_key() reads it back from there.
  crypto_sign_keypair(public_key.data(), key.secret_.data());
  return key;
}

std::optional<SigningKey> SigningKey::from_seed(std::span<const unsigned char> seed) {
  // The length must be checked first, since libsodium gets a bare pointer and reads 32 bytes
  // whatever the span holds.
  if (seed.size() != crypto_sign_SEEDBYTES) return std::nullopt;
  ensure_sodium();
  SigningKey key;
  std::array<unsigned char, 32> public_key;
  crypto_sign_seed_keypair(public_key.data(), key.secret_.data(), seed.data());
  return key;
}

// Declaring the copy operations suppresses the implicit moves, so moving a key copies it and the
// source keeps its bytes until its own destructor wipes them.
SigningKey::SigningKey(const SigningKey& other) : secret_(other.secret_) {}

SigningKey& SigningKey::operator=(const SigningKey& other) {
  secret_ = other.secret_;
  return *this;
}

// Unlike a plain memset on memory about to die, sodium_memzero is not optimized away.
SigningKey::~SigningKey() { sodium_memzero(secret_.data(), secret_.size()); }

std::array<unsigned char, 32> SigningKey::public_key() const {
  std::array<unsigned char, 32> out;
  crypto_sign_ed25519_sk_to_pk(out.data(), secret_.data());
  return out;
}

bool SigningKey::operator==(const SigningKey& other) const {
  // Compares in constant time, so the duration does not tell where two secrets differ.
  return sodium_memcmp(secret_.data(), other.secret_.data(), secret_.size()) == 0;
}

void write_canonical(const nlohmann::ordered_json& value, std::string& out) {
  request_json::write_canonical(value, request_json::Form::Speech, out);
}

std::string canonical_text(const nlohmann::ordered_json& value) {
  return request_json::canonical_text(value, request_json::Form::Speech);
}

void encode_string_literal(std::string_view text, std::string& out) {
  request_json::write_string(text, request_json::Form::Speech, out);
}

std::string payload_hash(const nlohmann::ordered_json& value) {
  return request_json::payload_hash(value, request_json::Form::Speech);
}

std::string generate_nonce() {
  ensure_sodium();
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  return to_base64(bytes, sizeof bytes);
}

std::string request_message(std::string_view method, std::string_view path, std::string_view transaction_id,
                            std::string_view device_id, std::string_view payload_hash, int64_t timestamp,
                            std::string_view nonce) {
  using support::unicode::trim;
  // The order, the separators and the trimming are all part of what is signed: " post " is signed
  // as "POST". The nonce goes in as it is.
  return "api-request|" + support::unicode::to_upper(trim(method)) + "|" + std::string(trim(path)) + "|" +
         std::string(trim(transaction_id)) + "|" + std::string(trim(device_id)) + "|" +
         std::string(trim(payload_hash)) + "|" + std::to_string(timestamp) + "|" + std::string(nonce);
}

std::string sign(const SigningKey& key, std::string_view message) {
  ensure_sodium();
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.secret().data());
  return to_base64(signature, sizeof signature);
}

DeviceRequestProof device_request_proof_for_hash(const SigningKey& key, std::string_view method,
                                                 std::string_view path, std::string_view transaction_id,
                                                 std::string_view device_id, std::string_view payload_hash) {
  DeviceRequestProof proof;
  proof.timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The nonce and timestamp are stored in the proof before signing, so that the signed message
  // holds the same values that the proof carries.
  proof.nonce = generate_nonce();
  proof.signature = sign(key, request_message(method, path, transaction_id, device_id, payload_hash,
                                              proof.timestamp, proof.nonce));
  return proof;
}

DeviceRequestProof device_request_proof(const SigningKey& key, std::string_view method, std::string_view path,
                                        std::string_view transaction_id, std::string_view device_id,
                                        const nlohmann::ordered_json& proof_payload) {
  return device_request_proof_for_hash(key, method, path, transaction_id, device_id,
                                       payload_hash(proof_payload));
}

}  // namespace tavrin_core::proof
