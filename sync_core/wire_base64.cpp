#include "sync_core/wire_base64.h"

#include <fmt/format.h>

namespace tavrin_sync_core::api {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

template <typename Bytes>
std::string encode(const Bytes& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += ALPHABET[(v >> shift) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

std::string b64_encode(std::string_view bytes) { return encode(bytes); }
std::string b64_encode(const std::vector<unsigned char>& bytes) { return encode(bytes); }

std::expected<std::vector<unsigned char>, std::string> b64_decode(std::string_view text) {
  std::vector<unsigned char> out;
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("invalid base64 length {}", text.size()));
  out.reserve(text.size() / 4 * 3);
  for (size_t group = 0; group < text.size(); group += 4) {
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
