/*
 * Compares hybrid logical clock values and converts them to and from their dotted text. Parsing
 * accepts a single spelling for each number, so two different texts never give equal clocks, and
 * to_string gives back the text that from_str accepted. Text that does not parse is echoed in the
 * error through quoted_for_message, which escapes control characters on the way.
 */
#include "sync_core/clock.h"

#include <fmt/format.h>

#include <charconv>

namespace tavrin_sync_core {

namespace {

// Plain decimal without sign or leading zero ("0" itself is fine) that fits
// in 64 bits.
bool read_number(std::string_view text, uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // The digits are already checked, so from_chars can fail here only on overflow, as with
  // 18446744073709551616.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::strong_ordering Hlc::operator<=>(const Hlc& other) const {
  if (auto c = ms <=> other.ms; c != 0) return c;
  if (auto c = counter <=> other.counter; c != 0) return c;
  // std::string compares its chars as unsigned bytes.
  int c = device.compare(other.device);
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

std::string Hlc::to_string() const { return fmt::format("{}.{}.{}", ms, counter, device); }

std::expected<Hlc, SyncError> Hlc::from_str(std::string_view text) {
  auto invalid = [&] {
    return std::unexpected(SyncError::unexpected_data("invalid hlc " + quoted_for_message(text)));
  };
  auto first = text.find('.');
  if (first == std::string_view::npos) return invalid();
  // Only the first two dots separate fields. A device may hold dots itself: "5.0.a.b" gives ms 5,
  // counter 0 and device "a.b".
  auto second = text.find('.', first + 1);
  // An empty device is refused here; empty numbers, as in "..x", are refused by read_number.
  if (second == std::string_view::npos || second + 1 == text.size()) return invalid();
  Hlc hlc;
  if (!read_number(text.substr(0, first), hlc.ms) ||
      !read_number(text.substr(first + 1, second - first - 1), hlc.counter)) {
    return invalid();
  }
  hlc.device = std::string(text.substr(second + 1));
  return hlc;
}

std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tavrin_sync_core
