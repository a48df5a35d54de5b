#pragma once
// A strict JSON reader for the sync service's replies: one document, only
// white space after it, object members kept in their order with repeats (so
// readers can refuse a repeated key), numbers kept as their text, and every
// value's position so messages can say where reading stopped.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_sync_core::api::reader {

struct Node {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  bool integer = false;  // a number without fraction or exponent
  std::string text;      // a string's value, or a number's text
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
  std::vector<size_t> key_ends;  // byte offset just after each member's key
  size_t end = 0;                // byte offset just after the value
};

// A reading failure: the message and the byte offset where reading stopped.
struct Failure {
  std::string message;
  size_t offset = 0;
};

std::expected<Node, Failure> parse(std::string_view document);

// "{message} at line {l} column {c}" for a failure in `document`.
std::string describe(const Failure& failure, std::string_view document);

// The value as compact JSON.
std::string compact(const Node& node);
// How the value shows in a type message: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string unexpected(const Node& node);

}  // namespace tavrin_sync_core::api::reader
