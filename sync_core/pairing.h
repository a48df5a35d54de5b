#pragma once
// The pairing exchange: SPAKE2 over the Ed25519 group keyed by the six-digit
// code, and the MACs that confirm the joining device's answer and the
// offering device's approval under the shared session key.

#include <array>
#include <expected>
#include <string_view>

#include "sync_core/crypto.h"
#include "sync_core/error.h"

namespace tavrin_sync_core {

class SessionKey {
 public:
  explicit SessionKey(const Key& bytes) : bytes_(bytes) {}
  SessionKey(const SessionKey&) = default;
  SessionKey& operator=(const SessionKey&) = default;
  ~SessionKey() { crypto::wipe(bytes_); }

  const Key& bytes() const { return bytes_; }

  // Over space id, the joiner's signing and encryption public keys, the
  // offer and answer messages and the joiner's trimmed device name.
  std::array<uint8_t, 32> answer_mac(std::string_view space_id, ByteView signing_public_key,
                                     ByteView encryption_public_key, ByteView offer_message,
                                     ByteView answer_message, std::string_view device_name) const;
  bool answer_mac_matches(std::string_view space_id, ByteView signing_public_key,
                          ByteView encryption_public_key, ByteView offer_message, ByteView answer_message,
                          std::string_view device_name, ByteView mac) const;
  // Over space id, the joiner's encryption public key and the device envelope.
  std::array<uint8_t, 32> approval_mac(std::string_view space_id, ByteView encryption_public_key,
                                       ByteView envelope) const;
  bool approval_mac_matches(std::string_view space_id, ByteView encryption_public_key, ByteView envelope,
                            ByteView mac) const;

 private:
  Key bytes_;
};

// One side of an exchange; single use. Side A offers, side B answers. A
// message is the side letter followed by a compressed group element.
class Exchange {
 public:
  static constexpr size_t kMessageSize = 33;

  static Exchange offer(std::string_view code);
  static Exchange answer(std::string_view code);

  Exchange(Exchange&& other) noexcept;
  Exchange& operator=(Exchange&&) = delete;
  Exchange(const Exchange&) = delete;
  ~Exchange();

  const std::array<uint8_t, kMessageSize>& message() const { return message_; }

  // Consumes the exchange; UnexpectedData "the pairing message is malformed"
  // unless `other` is 33 bytes with the other side's letter and a valid
  // element.
  std::expected<SessionKey, SyncError> finish(ByteView other) &&;

 private:
  Exchange(char side, std::string_view code);

  char side_;
  Key password_hash_{};
  Key password_scalar_{};
  Key scalar_{};
  std::array<uint8_t, kMessageSize> message_{};
  bool finished_ = false;
};

}  // namespace tavrin_sync_core
