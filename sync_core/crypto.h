#pragma once
// The sync engine's cryptographic building blocks: hashes, HMAC, HKDF, the
// record cipher and its padding, record keys, signature checks, sealed boxes
// and base64. Plain functions without state, callable from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/error.h"

namespace tavrin_sync_core {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Key = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, 24>;
using Signature = std::array<uint8_t, 64>;

inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

namespace crypto {

// The largest plaintext a record may carry (the padded form is 262144 bytes).
inline constexpr size_t kMaxPlaintext = 262143;

// Fills `out` from the system's secure random source.
void random_bytes(std::span<uint8_t> out);
// Wipes secret bytes so the compiler cannot drop the write.
void wipe(std::span<uint8_t> secret);

std::array<uint8_t, 32> sha256(ByteView message);
std::array<uint8_t, 64> sha512(ByteView message);
std::string hex(ByteView bytes);

// HMAC-SHA256 with a key of any length.
std::array<uint8_t, 32> hmac_sha256(ByteView key, ByteView message);
// True only when `expected` is 32 bytes and equals the tag (constant time).
bool hmac_matches(ByteView key, ByteView message, ByteView expected);

// HKDF-SHA256 (RFC 5869). An empty salt stands for HashLen zero bytes.
Bytes hkdf_sha256(ByteView salt, ByteView input, ByteView info, size_t length);
// The form every sync key uses: empty salt, 32 bytes of output.
Key hkdf_key(ByteView input, std::string_view info);

// A 32-byte key, or "{name} must be 32 bytes".
std::expected<Key, SyncError> key_from_slice(ByteView bytes, std::string_view name);

// Plaintext, 0x80, zeros up to the next power of two above its length (at
// least 512).
std::expected<Bytes, SyncError> pad(ByteView plaintext);
std::expected<Bytes, SyncError> unpad(ByteView padded);

// XChaCha20-Poly1305: the nonce followed by ciphertext and tag.
Bytes encrypt(const Key& key, const Nonce& nonce, ByteView plaintext, ByteView additional_data);
std::expected<Bytes, SyncError> decrypt(const Key& key, ByteView sealed, ByteView additional_data);

// 64 lower-case hexadecimal characters: HMAC-SHA256 over table, 0x00, id.
std::string record_key(const Key& index_key, std::string_view table, std::string_view row_id);

// "tavrin-sync/sig/v1", record key, epoch (BE32), base sequence (BE64),
// SHA-256 of the sealed record.
Bytes record_signature_message(std::string_view record_key, uint32_t epoch, uint64_t base_sequence,
                               ByteView sealed);

// Strict Ed25519 verification: false for keys that are not 32 bytes or not a
// valid point (small-order keys included), for signatures that are not 64
// bytes or whose scalar is not canonical.
bool signature_matches(ByteView public_key, ByteView message, ByteView signature);

// Anonymous sealed box to an X25519 public key (ephemeral key, then the box;
// 48 bytes longer than the message).
Bytes seal(const Key& recipient_public_key, ByteView message);
// The message, or the Crypto error "sealed key does not open".
std::expected<Bytes, SyncError> open_sealed(const Key& secret, ByteView sealed);
Key box_public_key(const Key& secret);

// Standard alphabet with "=" padding; decoding accepts only the canonical
// form (padding present, no stray bits, nothing else).
std::string base64_encode(ByteView bytes);
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace crypto
}  // namespace tavrin_sync_core
