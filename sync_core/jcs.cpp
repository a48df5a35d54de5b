/*
 * Reads JSON text into an ordered document and writes documents back in one canonical form.
 * Reading runs the library's event parser into Builder, which keeps a stack of open containers and
 * places each value into the innermost one. Writing recurses through write_nested, which sorts the
 * members at output time and leaves the document itself untouched. Both directions count nesting
 * against the same limit, so a document that read accepts is not refused for its depth when
 * written.
 */
#include "sync_core/jcs.h"

#include <fmt/format.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tavrin_sync_core::jcs {

namespace {

// Keys sort by their UTF-16 code units; invalid UTF-8 counts as U+FFFD.
std::u16string utf16_units(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  int32_t at = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (at < length) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence and moves past it, so the loop
    // always advances.
    if (c < 0) c = 0xFFFD;
    if (U16_LENGTH(c) == 1) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // A code point above U+FFFF becomes two surrogates. This matters for the order: U+1F600
      // starts with unit D83D and sorts before U+FB33, although its UTF-8 bytes would sort after
      // it.
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

// Builds the document from the parser's events. Objects look their names up
// in a hash once they are large, so wide objects stay linear.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  // JSON text has no binary values; returning false from an event stops the parser.
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // Chooses the slot that the next value goes into, adding a null member when the name is new.
  // With {"a":1,"b":2,"a":3} the second "a" finds slot 0 again, and place then overwrites the 1
  // with 3.
  bool key(string_t& name) {
    Frame& frame = frames_.back();
    auto& members = *frame.node->get_ptr<Json::object_t*>();
    std::optional<size_t> found;
    // The first 16 names are compared one by one. The 17th finds 16 members, builds the index from
    // them, and from then on this object uses the index alone.
    if (frame.index.empty() && members.size() < kLinearMembers) {
      for (size_t i = 0; i < members.size(); ++i) {
        if ((members.begin() + static_cast<ptrdiff_t>(i))->first == name) found = i;
      }
    } else {
      if (frame.index.empty()) {
        for (size_t i = 0; i < members.size(); ++i) {
          frame.index.emplace((members.begin() + static_cast<ptrdiff_t>(i))->first, i);
        }
      }
      if (auto it = frame.index.find(name); it != frame.index.end()) found = it->second;
    }
    if (!found) {
      found = members.size();
      // The index takes its copy of the name before the next line moves the name away.
      if (!frame.index.empty()) frame.index.emplace(name, *found);
      // emplace_back appends without the search that the ordered map's own emplace would make; the
      // lookup above has already ruled out a duplicate.
      members.emplace_back(std::move(name), Json());
    }
    frame.slot = *found;
    return true;
  }

  bool too_deep() const { return too_deep_; }
  Json take() { return std::move(root_); }

 private:
  static constexpr size_t kLinearMembers = 16;

  // An open container. slot is the member that key() chose last and has no meaning for an array;
  // index stays empty while the object is small.
  struct Frame {
    Json* node;
    size_t slot = 0;
    std::unordered_map<std::string, size_t> index;
  };

  // Places a value where the document expects it; gives where it went.
  Json* place(Json value) {
    // With no container open the value is the document itself.
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.node->is_array()) {
      auto& items = *frame.node->get_ptr<Json::array_t*>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& members = *frame.node->get_ptr<Json::object_t*>();
    Json& target = (members.begin() + static_cast<ptrdiff_t>(frame.slot))->second;
    target = std::move(value);
    return &target;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  // The depth test comes before place, so with 128 containers open the next one is refused and
  // leaves nothing behind. The flag lets read tell this refusal from bad syntax, as the parser
  // reports both as false.
  bool open(Json container) {
    if (frames_.size() >= MAX_DEPTH) {
      too_deep_ = true;
      return false;
    }
    // The argument is evaluated before the push, so place still sees the parent as the innermost
    // frame.
    frames_.push_back(Frame{place(std::move(container)), 0, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  Json root_;
  // Innermost container last. The node pointers stay valid because a parent's storage does not
  // grow while a child is open; an element is added only to the last frame's container.
  std::vector<Frame> frames_;
  bool too_deep_ = false;
};

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

// Lays out the shortest digits by the position n of the decimal point. 100 has digits "1" and n =
// 3, so two zeros follow; 1.5 has "15" and n = 1. 0.000001 has n = -5 and gets five zeros after
// "0.", while 1e-7 has n = -6 and goes to the exponent form, as does 1e21 with n = 22. The value
// must be finite, since the parsing below relies on finding an 'e'.
std::string number_text(double value) {
  if (value == 0) return "0";  // -0 too
  std::string out;
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  // The shortest digits that read back to the value, in scientific form.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is read as
  // part of the number.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the decimal point sits after n digits
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out += fmt::format("e{}{}", n - 1 < 0 ? '-' : '+', std::abs(n - 1));
  }
  return out;
}

// Copies unescaped runs in one piece and breaks them only at a byte that needs an escape. Bytes
// from 0x80 up pass through unchanged, so the text is not checked for valid UTF-8 here.
void write_string(std::string_view text, std::string& out) {
  out.push_back('"');
  size_t plain = 0;  // start of the run of bytes written as they are
  for (size_t at = 0; at < text.size(); ++at) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, at - plain);
    plain = at + 1;
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        }
    }
  }
  out.append(text, plain, text.size() - plain);
  out.push_back('"');
}

namespace {
std::expected<void, SyncError> write_nested(const Json& value, std::string& out, size_t depth);
}  // namespace

std::expected<Json, ReadFailure> read(std::string_view text) {
  Builder builder;
  bool read = false;
  // An exception from the library is turned into NotJson, so callers deal with a single error
  // path.
  try {
    read = Json::sax_parse(text, &builder);
  } catch (const Json::exception&) {
    read = false;
  }
  if (!read) return std::unexpected(builder.too_deep() ? ReadFailure::TooDeep : ReadFailure::NotJson);
  return builder.take();
}

// After an error, out keeps whatever was appended before the refused value; canonicalize avoids
// this by dropping its own buffer.
std::expected<void, SyncError> write_value(const Json& value, std::string& out) {
  return write_nested(value, out, 0);
}

namespace {

std::expected<void, SyncError> write_nested(const Json& value, std::string& out, size_t depth) {
  // The outermost container has depth 0, so 128 levels are written and the 129th is refused.
  // Scalars at the limit still pass, as in the reader.
  if ((value.is_array() || value.is_object()) && depth >= MAX_DEPTH) {
    return std::unexpected(SyncError::unexpected_data("value is nested too deeply"));
  }
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<uint64_t>()); break;
    case Json::value_t::number_float: {
      double number = value.get<double>();
      if (!std::isfinite(number)) {
        return std::unexpected(
            SyncError::unexpected_data(fmt::format("number {} has no JSON form", non_finite_text(number))));
      }
      // A float with no fraction loses its point, so 1.0 is written as "1", the same text as the
      // integer 1.
      out += number_text(number);
      break;
    }
    case Json::value_t::string: write_string(value.get_ref<const std::string&>(), out); break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (auto written = write_nested(element, out, depth + 1); !written) return written;
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      std::vector<std::pair<std::u16string, Json::const_iterator>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(utf16_units(it.key()), it);
      // The sort is stable because two different names with invalid UTF-8 can turn into equal
      // units; they then keep the document's order.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [units, it] : members) {
        if (!first) out.push_back(',');
        first = false;
        write_string(it.key(), out);
        out.push_back(':');
        if (auto written = write_nested(it.value(), out, depth + 1); !written) return written;
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return std::unexpected(SyncError::unexpected_data("value has no JSON form"));
  }
  return {};
}

}  // namespace

std::expected<std::string, SyncError> canonicalize(const Json& value) {
  std::string out;
  if (auto written = write_value(value, out); !written) return std::unexpected(written.error());
  return out;
}

}  // namespace tavrin_sync_core::jcs
