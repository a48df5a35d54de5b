#pragma once
// Reading JSON text for files whose readers must see what a parsed value
// hides: keys given more than once in one object (the value keeps the last).
// Nesting is bounded, so that no later walk over the value can run out of
// stack on a damaged file.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json_repeated_keys.h"

namespace tavrin_core::json_text {

// Deeper values are refused as damaged text.
inline constexpr int max_depth = 64;

struct Parsed {
  nlohmann::ordered_json value;
  RepeatedKeys repeats;
};

// The parsed text, or the parser's message. Time and memory are linear in
// the text's size.
std::expected<Parsed, std::string> parse(std::string_view text);

}  // namespace tavrin_core::json_text
