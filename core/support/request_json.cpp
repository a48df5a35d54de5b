/*
 * Turns a JSON value into two kinds of text. The canonical path walks the value recursively, sorts
 * the members of each object and sends strings through write_string and floats through float_text.
 * payload_hash digests that finished text, so a change of one byte in these writers changes the
 * hash. The compact path keeps the order of the members and leaves scalars and unusual strings to
 * the library's dump. Both append to a buffer passed down the recursion, so nested values build up
 * one string.
 */
#include "core/support/request_json.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/support/unicode.h"

namespace tavrin_core::support::request_json {

namespace {

void append_unit(unsigned unit, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  char escape[6] = {'\\',
                    'u',
                    digits[(unit >> 12) & 0xF],
                    digits[(unit >> 8) & 0xF],
                    digits[(unit >> 4) & 0xF],
                    digits[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Tells where write_string leaves its fast run, not what ends up escaped: 0x7F stops the run in
// both forms but goes out raw for Sync. Bytes from 0x80 stop it too, so that a multi-byte
// character is decoded from its first byte.
bool needs_escape(unsigned char byte) {
  return byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\' || byte == '/';
}

// A string that the library would write unchanged is copied whole: a sync
// push body is mostly base64.
bool plain_for_compact(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    // 0x7F passes because the library writes it unchanged. Bytes from 0x80 go to the library,
    // which has to check them as UTF-8.
    return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
  });
}

void write_compact_string(const std::string& text, std::string& out) {
  if (!plain_for_compact(text)) {
    // With the library's default error handler, dump throws on invalid UTF-8; replace puts U+FFFD
    // there instead.
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

void write_string(std::string_view text, Form form, std::string& out) {
  out += '"';
  size_t at = 0;
  while (at < text.size()) {
    // Printable ASCII that needs no escape goes out as one run.
    size_t run = at;
    while (run < text.size() && !needs_escape(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text, at, run - at);
    at = run;
    if (at == text.size()) break;
    // Moves `at` past the whole character, or past an invalid sequence, so each round of the loop
    // makes progress.
    char32_t c = unicode::next_char(text, at);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case 0x7F:
        if (form == Form::Sync) {
          out += '\x7f';
        } else {
          append_unit(0x7F, out);
        }
        break;
      default:
        if (c > 0xFFFF) {
          char32_t offset = c - 0x10000;
          append_unit(0xD800 + (offset >> 10), out);
          append_unit(0xDC00 + (offset & 0x3FF), out);
        } else {
          append_unit(static_cast<unsigned>(c), out);
        }
    }
  }
  out += '"';
}

// Takes the shortest scientific form apart into sign, digits and exponent, then places the point
// anew. 1500 arrives as 1.5e+03: digits 15, point 4, padded to 1500.0. 0.00015 has exponent -4 and
// point -3, so three zeros go before 15. 12.5 has digits 125 and point 2, which splits them.
std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));  // "-d.ddde±XX", shortest
  std::string sign = text.front() == '-' ? "-" : "";
  if (!sign.empty()) text.remove_prefix(1);
  auto e = text.find('e');
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a leading minus but not a plus, so the plus has to go first.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  if (exponent < -5 || exponent > 15) {
    std::string mantissa = digits.size() == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
    return sign + mantissa + "e" + std::to_string(exponent);
  }
  // Plain: put the point after the digit of the 10^0 place.
  int point = exponent + 1;  // digits before the point
  if (point <= 0) return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  if (static_cast<size_t>(point) >= digits.size()) {
    digits.append(static_cast<size_t>(point) - digits.size(), '0');
    return sign + digits + ".0";
  }
  return sign + digits.substr(0, static_cast<size_t>(point)) + "." +
         digits.substr(static_cast<size_t>(point));
}

void write_canonical(const Json& value, Form form, std::string& out) {
  using Type = Json::value_t;
  switch (value.type()) {
    // Binary and discarded values have no JSON form of their own and are written like null.
    case Type::null:
    case Type::discarded:
    case Type::binary: out += "null"; break;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Type::number_integer: out += std::to_string(value.get<int64_t>()); break;
    case Type::number_unsigned: out += std::to_string(value.get<uint64_t>()); break;
    case Type::number_float: out += float_text(value.get<double>()); break;
    case Type::string: write_string(value.get_ref<const std::string&>(), form, out); break;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_canonical(element, form, out);
      }
      out += ']';
      break;
    }
    case Type::object: {
      // Sorting pointers leaves the const value in its insertion order and copies no member.
      std::vector<const Json::object_t::value_type*> members;
      members.reserve(value.size());
      for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
      // std::string compares its bytes as unsigned char: UTF-8 byte order, a prefix first.
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        write_string(members[i]->first, form, out);
        out += ':';
        write_canonical(members[i]->second, form, out);
      }
      out += '}';
      break;
    }
  }
}

std::string canonical_text(const Json& value, Form form) {
  std::string out;
  write_canonical(value, form, out);
  return out;
}

std::string payload_hash(const Json& value, Form form) {
  std::string text = canonical_text(value, form);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two digits for each byte, and one place for the terminating zero that sodium_bin2hex writes
  // and the conversion to std::string relies on.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

void write_compact(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::string: write_compact_string(value.get_ref<const std::string&>(), out); return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_compact(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        write_compact_string(key, out);
        out += ':';
        write_compact(member, out);
      }
      out += '}';
      return;
    }
    // Numbers, booleans and null contain no strings or members to walk, so the library writes them
    // directly.
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::string compact_text(const Json& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

}  // namespace tavrin_core::support::request_json
