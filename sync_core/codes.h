#pragma once
// The text forms a user types: six-digit pairing codes and base32 recovery
// keys, and the trimming of device names.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "sync_core/crypto.h"
#include "sync_core/error.h"

namespace tavrin_sync_core {

using RecoveryKey = std::array<uint8_t, 16>;

namespace codes {

// RFC 4648 alphabet, upper case, no padding.
std::string base32_encode(ByteView bytes);
// Exactly `count` bytes in either letter case, zero trailing bits, or
// InvalidCode "expected {count} bytes of base32".
std::expected<Bytes, SyncError> base32_decode(std::string_view text, size_t count);

// Six ASCII digits once white space and "-" are dropped, or InvalidCode.
std::expected<std::string, SyncError> parse_pairing_code(std::string_view typed);
std::expected<RecoveryKey, SyncError> parse_recovery_key(std::string_view typed);
// 26 base32 characters in groups of four joined by "-".
std::string format_recovery_key(const RecoveryKey& key);

using RandomSource = std::function<void(std::span<uint8_t>)>;
// A uniformly drawn six-digit code (draws again above 4293999999 so that the
// remainder modulo 10^6 is unbiased).
std::string draw_pairing_code(const RandomSource& random = crypto::random_bytes);

}  // namespace codes

namespace engine {

// Removes Unicode white space, U+200B, U+200E and U+FEFF from both ends.
std::string trim_device_name(std::string_view text);

}  // namespace engine
}  // namespace tavrin_sync_core
