/*
 * Turns bytes into text that a person can type, and typed text back into bytes or a plain code.
 * Typed codes and keys first lose white space and dashes and then face a strict check of length
 * and alphabet, so the grouping added by format_recovery_key is undone on the way back in.
 * for_each_char walks the UTF-8 for that filtering and for trimming device names alike.
 */
#include "sync_core/codes.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/support/unicode.h"

namespace tavrin_sync_core {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Calls `visit(character, its bytes)` for each character; a byte that starts
// no valid sequence is passed alone as U+FFFD.
template <typename Visit>
void for_each_char(std::string_view text, Visit visit) {
  int32_t at = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (at < length) {
    // U8_NEXT moves at past the character it reads, so the start must be kept to cut out the
    // character's bytes.
    int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) c = 0xFFFD;
    visit(static_cast<char32_t>(c), text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
  }
}

// White space and "-" are dropped from typed codes and keys.
std::string without_ignored(std::string_view typed) {
  std::string kept;
  for_each_char(typed, [&](char32_t c, std::string_view bytes) {
    if (c != U'-' && !tavrin_core::support::unicode::is_white_space(c)) kept += bytes;
  });
  return kept;
}

bool trimmed_at_ends(char32_t c) {
  return c == 0x200B || c == 0x200E || c == 0xFEFF || tavrin_core::support::unicode::is_white_space(c);
}

}  // namespace

namespace codes {

std::string base32_encode(ByteView bytes) {
  std::string out;
  // Rounds up to whole characters: 16 bytes are 128 bits, and (128 + 4) / 5 gives 26.
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t byte : bytes) {
    // At most 4 unread bits remain before each byte, so old bits falling off the top of the buffer
    // are ones already written.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // Left-over bits fill the high end of the last character, with zeros below: 16 bytes leave 3
  // bits, shifted left by 2.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::expected<Bytes, SyncError> base32_decode(std::string_view text, size_t count) {
  auto fail = [&] {
    return std::unexpected(SyncError::invalid_code(fmt::format("expected {} bytes of base32", count)));
  };
  // The length fixes how many bytes come out: 26 characters carry 130 bits, which are 16 bytes and
  // 2 spare bits.
  if (text.size() != (count * 8 + 4) / 5) return fail();
  Bytes out;
  out.reserve(count);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    auto value = kAlphabet.find(upper);
    if (value == std::string_view::npos) return fail();
    buffer = (buffer << 5) | static_cast<uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
    // Drops the bits already written, so after the loop the buffer holds just the spare ones.
    buffer &= (1u << bits) - 1;
  }
  // Nonzero spare bits would let several texts stand for the same bytes.
  if (buffer != 0) return fail();
  return out;
}

std::expected<std::string, SyncError> parse_pairing_code(std::string_view typed) {
  auto code = without_ignored(typed);
  bool digits = code.size() == 6;
  for (char c : code) digits = digits && c >= '0' && c <= '9';
  if (!digits) return std::unexpected(SyncError::invalid_code("a pairing code is six digits"));
  return code;
}

std::expected<RecoveryKey, SyncError> parse_recovery_key(std::string_view typed) {
  auto bytes = base32_decode(without_ignored(typed), 16);
  if (!bytes) return std::unexpected(SyncError::invalid_code("a recovery key is 26 letters and digits"));
  RecoveryKey key;
  // base32_decode returned exactly 16 bytes, so the copy fills the key and cannot overrun it.
  std::copy(bytes->begin(), bytes->end(), key.begin());
  crypto::wipe(*bytes);
  return key;
}

std::string format_recovery_key(const RecoveryKey& key) {
  auto text = base32_encode(key);
  std::string out;
  // 26 characters make six groups of four and a last one of two, as substr stops at the end of the
  // text.
  for (size_t i = 0; i < text.size(); i += 4) {
    if (i > 0) out.push_back('-');
    out += text.substr(i, 4);
  }
  return out;
}

std::string draw_pairing_code(const RandomSource& random) {
  // The largest multiple of 10^6 that fits in 32 bits, less one.
  constexpr uint32_t kBound = 4293999999;
  uint32_t number;
  do {
    std::array<uint8_t, 4> bytes;
    random(bytes);
    number = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  } while (number > kBound);
  // Pads with leading zeros: 4293000042 gives "000042".
  return fmt::format("{:06}", number % 1000000);
}

}  // namespace codes

namespace engine {

std::string trim_device_name(std::string_view text) {
  // These starting values leave begin >= end when no character is kept, which gives an empty name.
  size_t begin = text.size(), end = 0;
  size_t at = 0;
  for_each_char(text, [&](char32_t c, std::string_view bytes) {
    if (!trimmed_at_ends(c)) {
      // The first kept character fixes begin and each later one moves end, so white space inside a
      // name stays.
      begin = std::min(begin, at);
      end = at + bytes.size();
    }
    at += bytes.size();
  });
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

}  // namespace engine
}  // namespace tavrin_sync_core
