/*
 * Wraps libsodium for hashes, MACs, ciphers, signatures and sealed boxes, and OpenSSL for HKDF,
 * behind functions that take byte views and return owned values. pad and unpad, encrypt and
 * decrypt, and seal and open_sealed are pairs, and the second of each checks its input and returns
 * a SyncError instead of partial data. Encrypted output carries its nonce in front, so decrypt
 * needs only the key and the same additional data.
 */
#include "sync_core/crypto.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <bit>
#include <cstdlib>
#include <memory>

#include "sync_core/wire_base64.h"

namespace tavrin_sync_core::crypto {

namespace {

void ensure_sodium() {
  // A function-local static runs sodium_init once, and concurrent first callers wait for it to
  // finish. The test is for a non-negative result because sodium_init returns 1 when the library
  // was already initialised.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

constexpr std::string_view kSignatureLabel = "tavrin-sync/sig/v1";
constexpr size_t kMinPadded = 512;
constexpr size_t kMaxPadded = 262144;

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

void random_bytes(std::span<uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

void wipe(std::span<uint8_t> secret) { sodium_memzero(secret.data(), secret.size()); }

std::array<uint8_t, 32> sha256(ByteView message) {
  std::array<uint8_t, 32> out;
  crypto_hash_sha256(out.data(), message.data(), message.size());
  return out;
}

std::array<uint8_t, 64> sha512(ByteView message) {
  std::array<uint8_t, 64> out;
  crypto_hash_sha512(out.data(), message.data(), message.size());
  return out;
}

std::string hex(ByteView bytes) {
  // sodium_bin2hex also writes a terminating NUL, so the buffer is one longer than the text and
  // the last character is dropped afterwards.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

std::array<uint8_t, 32> hmac_sha256(ByteView key, ByteView message) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, message.data(), message.size());
  std::array<uint8_t, 32> tag;
  crypto_auth_hmacsha256_final(&state, tag.data());
  // The state holds material derived from the key, so it is wiped before the stack frame goes
  // away.
  sodium_memzero(&state, sizeof state);
  return tag;
}

bool hmac_matches(ByteView key, ByteView message, ByteView expected) {
  // The length must be settled first, because sodium_memcmp reads 32 bytes from both sides.
  if (expected.size() != 32) return false;
  auto tag = hmac_sha256(key, message);
  return sodium_memcmp(tag.data(), expected.data(), 32) == 0;
}

Bytes hkdf_sha256(ByteView salt, ByteView input, ByteView info, size_t length) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        EVP_KDF_free);
  // A failed fetch gives a null context as well, so one check before the derivation covers both
  // failures.
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(
      kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, EVP_KDF_CTX_free);
  // OpenSSL wants non-null buffers even when they are empty.
  static unsigned char none = 0;
  // OSSL_PARAM takes non-const pointers even for inputs. The derivation only reads these buffers,
  // hence the const_cast.
  auto buffer = [](ByteView bytes) { return bytes.empty() ? &none : const_cast<uint8_t*>(bytes.data()); };
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, buffer(input), input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, buffer(info), info.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, buffer(salt), salt.size()),
      OSSL_PARAM_construct_end(),
  };
  // The salt stands last in the list so that an empty one can be cut off by putting the end marker
  // in its slot, params[3]. A new parameter has to go before it, and this index has to move along.
  if (salt.empty()) params[3] = OSSL_PARAM_construct_end();
  Bytes out(length);
  // Only an output longer than 255 hash lengths can fail, and no caller asks
  // for one; a failure of the library itself is not recoverable here.
  if (!context || EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) std::abort();
  return out;
}

Key hkdf_key(ByteView input, std::string_view info) {
  auto bytes = hkdf_sha256({}, input, bytes_of(info), 32);
  Key key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  // The vector's copy of the derived key is wiped before its memory is freed; the caller gets the
  // array.
  wipe(bytes);
  return key;
}

std::expected<Key, SyncError> key_from_slice(ByteView bytes, std::string_view name) {
  // Must come before the copy, since a longer slice would run past the end of the fixed array.
  if (bytes.size() != 32)
    return std::unexpected(SyncError::unexpected_data(fmt::format("{} must be {} bytes", name, 32)));
  Key key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::expected<Bytes, SyncError> pad(ByteView plaintext) {
  if (plaintext.size() > kMaxPlaintext) {
    return std::unexpected(SyncError::unexpected_data(
        fmt::format("record plaintext is {} bytes; the limit is {}", plaintext.size(), kMaxPlaintext)));
  }
  // The + 1 leaves room for the marker byte: 511 bytes pad to 512, but 512 bytes need 1024. At the
  // limit, 262143 + 1 is exactly kMaxPadded.
  size_t padded = std::max(kMinPadded, std::bit_ceil(plaintext.size() + 1));
  Bytes out(padded, 0);
  std::copy(plaintext.begin(), plaintext.end(), out.begin());
  // Marks where the plaintext ends, so plaintext that itself ends in zeros survives unpad.
  out[plaintext.size()] = 0x80;
  return out;
}

std::expected<Bytes, SyncError> unpad(ByteView padded) {
  auto invalid = [] { return std::unexpected(SyncError::crypto("record padding is invalid")); };
  // Sizes that pad never produces are refused before the content is looked at.
  if (padded.size() < kMinPadded || padded.size() > kMaxPadded || !std::has_single_bit(padded.size())) {
    return invalid();
  }
  // Scans back over the zero filling to the marker. Input of nothing but zeros brings end to 0,
  // which must be tested before end - 1 serves as an index.
  size_t end = padded.size();
  while (end > 0 && padded[end - 1] == 0) --end;
  if (end == 0 || padded[end - 1] != 0x80) return invalid();
  return Bytes(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(end - 1));
}

Bytes encrypt(const Key& key, const Nonce& nonce, ByteView plaintext, ByteView additional_data) {
  // The layout is a 24-byte nonce, the ciphertext and a 16-byte tag, 40 bytes more than the
  // plaintext. The caller picks the nonce and must not use one twice with the same key.
  Bytes out(nonce.size() + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + nonce.size(), &written, plaintext.data(),
                                             plaintext.size(), additional_data.data(), additional_data.size(),
                                             nullptr, nonce.data(), key.data());
  out.resize(nonce.size() + written);
  return out;
}

std::expected<Bytes, SyncError> decrypt(const Key& key, ByteView sealed, ByteView additional_data) {
  constexpr size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  if (sealed.size() < nonce_size) return std::unexpected(SyncError::crypto("ciphertext is too short"));
  auto body = sealed.subspan(nonce_size);
  // Without this check the subtraction below would wrap around for a body shorter than the tag.
  if (body.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) {
    return std::unexpected(SyncError::crypto("record does not decrypt"));
  }
  Bytes out(body.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  // The nonce is read from the front of sealed. The additional data must equal what encrypt was
  // given or the tag does not match; a wrong key, altered bytes and different additional data all
  // end in the same error.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, body.data(), body.size(),
                                                 additional_data.data(), additional_data.size(),
                                                 sealed.data(), key.data()) != 0) {
    return std::unexpected(SyncError::crypto("record does not decrypt"));
  }
  out.resize(written);
  return out;
}

std::string record_key(const Key& index_key, std::string_view table, std::string_view row_id) {
  Bytes message;
  message.reserve(table.size() + 1 + row_id.size());
  append(message, bytes_of(table));
  // Separates the two names: without it, "ab" with "c" and "a" with "bc" would give the same
  // message. This holds as long as the table name contains no zero byte.
  message.push_back(0);
  append(message, bytes_of(row_id));
  return hex(hmac_sha256(index_key, message));
}

Bytes record_signature_message(std::string_view record_key, uint32_t epoch, uint64_t base_sequence,
                               ByteView sealed) {
  // Written at fixed offsets: GCC 12 misreads repeated inserts at -O2.
  auto digest = sha256(sealed);
  // The size must match the writes below exactly, as they go through a bare iterator. With a
  // 64-character record key it is 18 + 64 + 4 + 8 + 32 = 126 bytes.
  Bytes message(kSignatureLabel.size() + record_key.size() + 4 + 8 + digest.size());
  auto at = std::copy(kSignatureLabel.begin(), kSignatureLabel.end(), message.begin());
  at = std::copy(record_key.begin(), record_key.end(), at);
  // Shifting from the top byte down gives big-endian order: epoch 258 is written as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<uint8_t>(epoch >> shift);
  for (int shift = 56; shift >= 0; shift -= 8) *at++ = static_cast<uint8_t>(base_sequence >> shift);
  std::copy(digest.begin(), digest.end(), at);
  return message;
}

bool signature_matches(ByteView public_key, ByteView message, ByteView signature) {
  // The library reads fixed sizes from both pointers, so wrong lengths are refused before the
  // call.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  ensure_sodium();
  // libsodium's check is the strict one: canonical S, no small-order key or R.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) ==
         0;
}

Bytes seal(const Key& recipient_public_key, ByteView message) {
  ensure_sodium();
  Bytes out(message.size() + crypto_box_SEALBYTES);
  crypto_box_seal(out.data(), message.data(), message.size(), recipient_public_key.data());
  return out;
}

std::expected<Bytes, SyncError> open_sealed(const Key& secret, ByteView sealed) {
  auto fail = [] { return std::unexpected(SyncError::crypto("sealed key does not open")); };
  // Shorter input would make the size of the output buffer wrap around.
  if (sealed.size() < crypto_box_SEALBYTES) return fail();
  ensure_sodium();
  // Opening needs the recipient's public key too, because the box's nonce is derived from it.
  // Computing it here lets callers pass the secret alone.
  Key public_key = box_public_key(secret);
  Bytes out(sealed.size() - crypto_box_SEALBYTES);
  if (crypto_box_seal_open(out.data(), sealed.data(), sealed.size(), public_key.data(), secret.data()) != 0) {
    return fail();
  }
  return out;
}

Key box_public_key(const Key& secret) {
  Key public_key;
  crypto_scalarmult_base(public_key.data(), secret.data());
  return public_key;
}

// One strict codec serves the records and the wire alike.
std::string base64_encode(ByteView bytes) { return api::b64_encode(Bytes(bytes.begin(), bytes.end())); }

std::optional<Bytes> base64_decode(std::string_view text) {
  auto decoded = api::b64_decode(text);
  // The decoder's reason is dropped: each failure becomes nullopt.
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace tavrin_sync_core::crypto
