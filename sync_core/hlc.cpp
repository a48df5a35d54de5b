/*
 * Parses, prints and orders hybrid logical clock values. from_str cuts the text at its first two
 * full stops and accepts just the number spelling that to_string writes, so a parsed value prints
 * back to the same text. The ordering looks at the two numbers first and falls back to the device
 * bytes when both are equal.
 */
#include "sync_core/hlc.h"

#include <charconv>
#include <cstring>

namespace tavrin_sync_core {

namespace {

bool parse_decimal(std::string_view part, uint64_t& out) {
  // "0" passes, "07" and an empty part do not; a number beyond 64 bits is refused below through
  // ec.
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

// The text in double quotes with quotes and backslashes escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::expected<Hlc, SyncError> Hlc::from_str(std::string_view text) {
  auto fail = [&] {
    return std::unexpected(SyncError::unexpected_data("invalid hlc " + debug_quoted(text)));
  };
  auto first = text.find('.');
  if (first == std::string_view::npos) return fail();
  // Later full stops belong to the device: "5.2.a.b" gives 5, 2 and "a.b".
  auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return fail();
  Hlc hlc;
  if (!parse_decimal(text.substr(0, first), hlc.ms)) return fail();
  if (!parse_decimal(text.substr(first + 1, second - first - 1), hlc.counter)) return fail();
  hlc.device = std::string(text.substr(second + 1));
  if (hlc.device.empty()) return fail();
  return hlc;
}

std::string Hlc::to_string() const {
  return std::to_string(ms) + "." + std::to_string(counter) + "." + device;
}

std::strong_ordering Hlc::operator<=>(const Hlc& other) const {
  if (auto c = ms <=> other.ms; c != 0) return c;
  if (auto c = counter <=> other.counter; c != 0) return c;
  // When the shared prefix is equal the shorter device sorts first, so "ab" comes before "abc".
  size_t common = std::min(device.size(), other.device.size());
  int c = common == 0 ? 0 : std::memcmp(device.data(), other.device.data(), common);
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return device.size() <=> other.device.size();
}

}  // namespace tavrin_sync_core
