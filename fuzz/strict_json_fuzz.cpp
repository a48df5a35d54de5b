// The strict reader of the update feed and backup files: any bytes. What
// parses writes back to a text that parses to the same values, and the
// positions of the first values are where a count of line feeds puts them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/strict_json.h"

namespace {

using tavrin_core::strict_json::Value;

void write_string(const std::string& text, std::string& out) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void write(const Value& value, std::string& out) {
  switch (value.kind) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += value.boolean ? "true" : "false"; break;
    case Value::Kind::Integer:
    // Numbers go back in the spelling the reader kept, so no conversion can change them.
    case Value::Kind::Number: out += value.text; break;
    case Value::Kind::String: write_string(value.text, out); break;
    case Value::Kind::Array:
      out += "[\n";
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ",\n";
        write(value.items[i], out);
      }
      out += "]";
      break;
    case Value::Kind::Object:
      out += "{\n";
      for (size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ",\n";
        write_string(value.members[i].first, out);
        out += ": ";
        write(value.members[i].second, out);
      }
      out += "}";
      break;
  }
}

// The ends are left out, since the rewritten text puts the values elsewhere. Sizes are compared
// first so that b can be indexed by a's counts.
bool same(const Value& a, const Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.integer != b.integer || a.text != b.text ||
      a.items.size() != b.items.size() || a.members.size() != b.members.size())
    return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (!same(a.items[i], b.items[i])) return false;
  for (size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].first != b.members[i].first || !same(a.members[i].second, b.members[i].second))
      return false;
  return true;
}

// Line and column of `offset` counted from the start.
tavrin_core::strict_json::Position counted(std::string_view text, size_t offset) {
  tavrin_core::strict_json::Position position;
  // Only a line feed starts a new line, and the column is the count of bytes since the last one.
  // In "a\nbcd", offset 4 is one line down at column 2.
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = offset - line_start;
  return position;
}

// A value's end is the offset its position names; it must hold the
// counted line and column.
bool placed(std::string_view text, const tavrin_core::strict_json::Position& at) {
  size_t line = 1, offset = 0;
  while (line < at.line) {
    size_t feed = text.find('\n', offset);
    if (feed == std::string_view::npos) return false;
    offset = feed + 1;
    ++line;
  }
  // An end can be one past the last byte, so the full size passes; anything more would make
  // counted read outside the text.
  if (offset + at.column > text.size()) return false;
  auto again = counted(text, offset + at.column);
  return again.line == at.line && again.column == at.column;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tavrin_core::strict_json::parse(text);
  if (!parsed) {
    // Refusing the text is fine, but the error has to say where reading stopped.
    if (parsed.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  if (!placed(text, parsed->end)) std::abort();
  // Each placed call counts from the start of the text, so without the limits a long array would
  // cost its length times the text's. The limit is tested first, and past it placed is not called.
  size_t checked = 0;
  for (const auto& item : parsed->items)
    if (checked++ < 16 && !placed(text, item.end)) std::abort();
  for (const auto& [key, member] : parsed->members)
    if (checked++ < 32 && !placed(text, member.end)) std::abort();
  std::string out;
  write(*parsed, out);
  auto again = tavrin_core::strict_json::parse(out);
  if (!again || !same(*parsed, *again)) std::abort();
  return 0;
}
