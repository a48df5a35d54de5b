#pragma once
// Signing of the device's requests: the canonical JSON text, the payload
// hash, the nonce, the signed message and the Ed25519 signature. Pure
// functions, callable from any thread.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin_core::proof {

// An Ed25519 signing key (libsodium's 64-byte form: seed then public key).
// The secret bytes are wiped when the key goes away.
class SigningKey {
 public:
  static SigningKey generate();
  // Nothing unless `seed` holds exactly 32 bytes.
  static std::optional<SigningKey> from_seed(std::span<const unsigned char> seed);

  SigningKey(const SigningKey& other);
  SigningKey& operator=(const SigningKey& other);
  ~SigningKey();

  std::array<unsigned char, 32> public_key() const;
  const std::array<unsigned char, 64>& secret() const { return secret_; }
  bool operator==(const SigningKey& other) const;

 private:
  SigningKey() = default;
  std::array<unsigned char, 64> secret_{};
};

struct DeviceRequestProof {
  int64_t timestamp = 0;  // whole UTC seconds
  std::string nonce;      // 24 random bytes, standard base64: 32 characters
  std::string signature;  // 64 bytes, standard base64: 88 characters
};

// The speech service's canonical text of `value` (support/request_json.h):
// U+007F is escaped.
void write_canonical(const nlohmann::ordered_json& value, std::string& out);
std::string canonical_text(const nlohmann::ordered_json& value);

// Appends `text` as a pure-ASCII string literal of that form, quotes included.
void encode_string_literal(std::string_view text, std::string& out);

// Lower-case hexadecimal SHA-256 of the canonical text (64 characters).
std::string payload_hash(const nlohmann::ordered_json& value);

std::string generate_nonce();

// "api-request|{method}|{path}|{transaction}|{device}|{hash}|{timestamp}|{nonce}"
// with the method trimmed and upper-cased, the next four trimmed.
std::string request_message(std::string_view method, std::string_view path, std::string_view transaction_id,
                            std::string_view device_id, std::string_view payload_hash, int64_t timestamp,
                            std::string_view nonce);

// Ed25519 signature of the message's bytes in standard base64 (88 characters).
std::string sign(const SigningKey& key, std::string_view message);

DeviceRequestProof device_request_proof_for_hash(const SigningKey& key, std::string_view method,
                                                 std::string_view path, std::string_view transaction_id,
                                                 std::string_view device_id, std::string_view payload_hash);

DeviceRequestProof device_request_proof(const SigningKey& key, std::string_view method, std::string_view path,
                                        std::string_view transaction_id, std::string_view device_id,
                                        const nlohmann::ordered_json& proof_payload);

}  // namespace tavrin_core::proof
