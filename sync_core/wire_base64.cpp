/*
 * Turns bytes into padded base64 and back. The decoder's table is computed from the encoder's
 * alphabet, so the two directions cannot drift apart. Decoding runs in two stages: a quick loop
 * over the groups before the last, then a strict loop that resumes at the group where the first
 * one stopped, handles padding and words the errors.
 */
#include "sync_core/wire_base64.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace tavrin_sync_core::api {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol values by byte; -1 for a byte that is no symbol.
constexpr auto SYMBOLS = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
  return table;
}();

int symbol_value(char c) { return SYMBOLS[static_cast<unsigned char>(c)]; }

template <typename Bytes>
std::string encode(const Bytes& bytes) {
  // Sized up to whole groups and prefilled with "=", so the tail only overwrites its symbols: 4
  // bytes give (4 + 2) / 3 * 4 = 8 characters, and the lone last byte writes two of them, leaving
  // "==".
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* to = out.data();
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    *to++ = ALPHABET[(v >> 18) & 63];
    *to++ = ALPHABET[(v >> 12) & 63];
    *to++ = ALPHABET[(v >> 6) & 63];
    *to++ = ALPHABET[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0u);
    *to++ = ALPHABET[(v >> 18) & 63];
    *to++ = ALPHABET[(v >> 12) & 63];
    if (rest == 2) *to = ALPHABET[(v >> 6) & 63];
  }
  return out;
}

}  // namespace

std::string b64_encode(std::string_view bytes) { return encode(bytes); }
std::string b64_encode(const std::vector<unsigned char>& bytes) { return encode(bytes); }

std::expected<std::vector<unsigned char>, std::string> b64_decode(std::string_view text) {
  std::vector<unsigned char> out;
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid base64 length {}", text.size()));
  out.resize(text.size() / 4 * 3);
  unsigned char* to = out.data();
  // Whole groups of four symbols, then the last group with its padding.
  const size_t whole = text.empty() ? 0 : text.size() - 4;
  size_t group = 0;
  for (; group < whole; group += 4) {
    int a = symbol_value(text[group]), b = symbol_value(text[group + 1]);
    int c = symbol_value(text[group + 2]), d = symbol_value(text[group + 3]);
    // A byte that is no symbol, "=" included, gives -1, whose sign bit survives the OR. Stopping
    // without moving `group` lets the loop below read the same group again and report the exact
    // offset.
    if ((a | b | c | d) < 0) break;
    unsigned v = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 |
                 static_cast<unsigned>(c) << 6 | static_cast<unsigned>(d);
    *to++ = static_cast<unsigned char>(v >> 16);
    *to++ = static_cast<unsigned char>(v >> 8);
    *to++ = static_cast<unsigned char>(v);
  }
  // Cut back to the bytes really written, since the strict loop appends with push_back.
  out.resize(static_cast<size_t>(to - out.data()));
  for (; group < text.size(); group += 4) {
    bool last = group + 4 == text.size();
    int padding = 0;
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[group + k];
      if (c == '=' && last && k >= 2) {
        // Padding only closes the group: "x=" with k 3, or "==" from k 2.
        if (k == 2 && text[group + 3] != '=') return std::unexpected(fmt::format("invalid base64 padding"));
        ++padding;
        v <<= 6;
        continue;
      }
      int value = symbol_value(c);
      if (value < 0 || padding > 0)
        return std::unexpected(fmt::format("invalid base64 symbol at offset {}", group + k));
      v = v << 6 | static_cast<unsigned>(value);
    }
    // Bits that no output byte carries must be zero, so each byte string has one spelling: "QQ=="
    // gives 0x410000 and decodes to 0x41, while "QR==" gives 0x411000 and is refused.
    if ((padding == 1 && (v & 0xff) != 0) || (padding == 2 && (v & 0xffff) != 0)) {
      return std::unexpected(std::string("invalid base64: the last symbol has stray bits"));
    }
    out.push_back(static_cast<unsigned char>(v >> 16));
    if (padding < 2) out.push_back(static_cast<unsigned char>(v >> 8));
    if (padding < 1) out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

}  // namespace tavrin_sync_core::api
