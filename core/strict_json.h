#pragma once
// Strict JSON documents from outside (the update feed, backup files), read
// with the sync service's reader: one value with only white space around
// it, members kept in text order, and the line and column of every value, so
// that an error can say where reading stopped. Struct-like objects are then read with `Fields`:
// unknown members skipped, missing and repeated ones refused.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_core::strict_json {

struct Position {
  size_t line = 1;
  size_t column = 0;
};

struct Value {
  enum class Kind : uint8_t { Null, Bool, Integer, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;  // a string's content, or a number as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  Position end;  // just after the value

  // "string \"x\"", "integer `5`", "map", ... for type errors.
  std::string describe() const;
};

// " at line {} column {}".
std::string at(Position position);

// The value, or the reader's error ending in " at line {} column {}".
std::expected<Value, std::string> parse(std::string_view text);

// Typed reads of one value; errors name what was expected and where.
std::expected<std::string, std::string> as_string(const Value& value);
std::expected<bool, std::string> as_bool(const Value& value);
std::expected<int64_t, std::string> as_i64(const Value& value);

// The members of an object read as the struct `name`.
class Fields {
 public:
  // Fails when the value is no object or a member stands twice.
  static std::expected<Fields, std::string> of(const Value& value, std::string_view name);

  // The member, or "missing field `{key}`" at the object's end.
  std::expected<const Value*, std::string> required(std::string_view key) const;
  // The member, or null when it is absent or JSON null.
  const Value* optional(std::string_view key) const;

  // Typed required and optional (absent or null) members.
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> flag(std::string_view key) const;
  std::expected<int64_t, std::string> integer(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_flag(std::string_view key) const;

 private:
  explicit Fields(const Value& value) : value_(&value) {}
  const Value* find(std::string_view key) const;
  const Value* value_;
};

}  // namespace tavrin_core::strict_json
