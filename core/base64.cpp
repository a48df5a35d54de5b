/*
 * Converts between bytes and padded base64 through libsodium; decode() accepts a text only if
 * encode() gives it back unchanged.
 */
#include "core/base64.h"

#include <sodium.h>

namespace tavrin_core::base64 {

std::string encode(std::span<const unsigned char> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::optional<std::vector<unsigned char>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Three bytes for every four characters is the upper bound: "TQ==" gets room for 3 and is cut to
  // 1 below.
  std::vector<unsigned char> out(text.size() / 4 * 3);
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so `end` must be
  // checked too.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  // Only the canonical form: the same bytes must encode to the same text.
  if (encode(out) != text) return std::nullopt;
  return out;
}

}  // namespace tavrin_core::base64
