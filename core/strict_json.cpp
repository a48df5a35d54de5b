/*
 * Turns JSON text into a tree of values that know where they end, then reads typed members out of
 * it. `parse` runs the reader and `convert` copies its nodes recursively, while one `Lines` table
 * turns byte offsets into lines and columns. `Fields::of` checks an object once, after which each
 * typed getter looks its member up and hands it to an `as_` function. Failures travel back as
 * finished message text, not as exceptions.
 */
#include "core/strict_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "sync_core/wire_json.h"

namespace tavrin_core::strict_json {

namespace {

namespace reader = tavrin_sync_core::api::reader;

// Offsets of the line starts, built once per document so that every value's
// position is a binary search instead of a count from the start.
class Lines {
 public:
  explicit Lines(std::string_view text) {
    // The first line starts at 0 even in an empty text, so `at` finds a line for every offset.
    // "a\nb" gives the starts 0 and 2.
    starts_.push_back(0);
    for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
      starts_.push_back(i + 1);
  }

  Position at(size_t offset) const {
    auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
    size_t index = static_cast<size_t>(next - starts_.begin()) - 1;
    return {index + 1, offset - starts_[index]};
  }

 private:
  std::vector<size_t> starts_;
};

Value convert(const reader::Node& node, const Lines& lines) {
  Value value;
  value.end = lines.at(node.end);
  switch (node.type) {
    case reader::Node::Type::Null: value.kind = Value::Kind::Null; break;
    case reader::Node::Type::Bool:
      value.kind = Value::Kind::Bool;
      value.boolean = node.boolean;
      break;
    case reader::Node::Type::Number: {
      value.kind = Value::Kind::Number;
      value.text = node.text;
      const char* last = node.text.data() + node.text.size();
      auto [end, error] = std::from_chars(node.text.data(), last, value.integer);
      // An integer must fill the whole text and fit int64_t. "12.5" stops at the point and
      // 9223372036854775808 is out of range, so both stay Number. `integer` may then hold a
      // partial result such as 12 and counts only for Kind::Integer.
      if (node.integer && error == std::errc{} && end == last) value.kind = Value::Kind::Integer;
      break;
    }
    case reader::Node::Type::String:
      value.kind = Value::Kind::String;
      value.text = node.text;
      break;
    case reader::Node::Type::Array:
      value.kind = Value::Kind::Array;
      value.items.reserve(node.items.size());
      for (const auto& item : node.items) value.items.push_back(convert(item, lines));
      break;
    case reader::Node::Type::Object:
      value.kind = Value::Kind::Object;
      value.members.reserve(node.members.size());
      // Appends without looking for repeated keys; refusing them is left to `Fields::of`.
      for (const auto& [key, member] : node.members) value.members.emplace_back(key, convert(member, lines));
      break;
  }
  return value;
}

std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Escapes only quotes and backslashes, so a"b becomes "a\"b"; a line break in the text goes
    // into the message as it is.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}{}", value.describe(), expected, at(value.end));
}

}  // namespace

std::string Value::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", boolean);
    case Kind::Integer: return fmt::format("integer `{}`", integer);
    case Kind::Number: return fmt::format("number `{}`", text);
    case Kind::String: return "string " + in_quotes(text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::string at(Position position) {
  return fmt::format(" at line {} column {}", position.line, position.column);
}

std::expected<Value, std::string> parse(std::string_view text) {
  auto node = reader::parse(text);
  if (!node) return std::unexpected(reader::describe(node.error(), text));
  // The node offsets count from the start of this same text, so the table must be built from it.
  // The tree holds its own copies of strings and keys.
  return convert(*node, Lines(text));
}

std::expected<std::string, std::string> as_string(const Value& value) {
  if (value.kind != Value::Kind::String) return std::unexpected(invalid_type(value, "a string"));
  return value.text;
}

std::expected<bool, std::string> as_bool(const Value& value) {
  if (value.kind != Value::Kind::Bool) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

std::expected<int64_t, std::string> as_i64(const Value& value) {
  // No conversion is tried: 5.0 is a Number and is refused like any other kind.
  if (value.kind != Value::Kind::Integer) return std::unexpected(invalid_type(value, "i64"));
  return value.integer;
}

std::expected<Fields, std::string> Fields::of(const Value& value, std::string_view name) {
  if (value.kind != Value::Kind::Object)
    return std::unexpected(invalid_type(value, "struct " + std::string(name)));
  // The views point into the keys of `value`, which does not change during the loop.
  std::set<std::string_view> seen;
  for (const auto& [key, member] : value.members) {
    if (!seen.insert(key).second)
      return std::unexpected(fmt::format("duplicate field `{}`{}", key, at(member.end)));
  }
  // The result keeps only a pointer, so `value` must outlive it and stay where it is.
  return Fields(value);
}

const Value* Fields::find(std::string_view key) const {
  // At most one member can match, because `of` has refused repeated keys.
  for (const auto& [name, member] : value_->members) {
    if (name == key) return &member;
  }
  return nullptr;
}

std::expected<const Value*, std::string> Fields::required(std::string_view key) const {
  const Value* member = find(key);
  // Only an absent member fails here. A JSON null is found and then refused by the typed read as a
  // wrong type.
  if (!member) return std::unexpected(fmt::format("missing field `{}`{}", key, at(value_->end)));
  return member;
}

const Value* Fields::optional(std::string_view key) const {
  const Value* member = find(key);
  return member && member->kind != Value::Kind::Null ? member : nullptr;
}

namespace {

// A failed lookup keeps its own message and `read` is not called.
template <class T>
std::expected<T, std::string> typed(std::expected<const Value*, std::string> member,
                                    std::expected<T, std::string> (*read)(const Value&)) {
  if (!member) return std::unexpected(member.error());
  return read(**member);
}

// Absent or null is a success holding an empty optional, while a present member of the wrong type
// is still an error: `optional_flag` accepts null but refuses 0.
template <class T>
std::expected<std::optional<T>, std::string> typed_optional(
    const Value* member, std::expected<T, std::string> (*read)(const Value&)) {
  if (!member) return std::optional<T>{};
  auto value = read(*member);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

}  // namespace

std::expected<std::string, std::string> Fields::text(std::string_view key) const {
  return typed(required(key), as_string);
}
std::expected<bool, std::string> Fields::flag(std::string_view key) const {
  return typed(required(key), as_bool);
}
std::expected<int64_t, std::string> Fields::integer(std::string_view key) const {
  return typed(required(key), as_i64);
}
std::expected<std::optional<std::string>, std::string> Fields::optional_text(std::string_view key) const {
  return typed_optional(optional(key), as_string);
}
std::expected<std::optional<bool>, std::string> Fields::optional_flag(std::string_view key) const {
  return typed_optional(optional(key), as_bool);
}

}  // namespace tavrin_core::strict_json
