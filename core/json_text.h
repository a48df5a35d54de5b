#pragma once
// Reading JSON text for files whose readers must see what a parsed value
// hides: keys given more than once in one object (the value keeps the last).
// Nesting is bounded, so that no later walk over the value can run out of
// stack on a damaged file.

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::json_text {

// Deeper values are refused as damaged text.
inline constexpr int max_depth = 64;

// The repeated keys of one value of the text and of everything inside it.
// A default one has none.
class RepeatedKeys {
 public:
  using Path = std::vector<std::string>;
  using Found = std::map<Path, std::string>;

  RepeatedKeys() = default;
  // What `parse` found, seen from the value at `at`.
  RepeatedKeys(std::shared_ptr<const Found> found, Path at) : found_(std::move(found)), at_(std::move(at)) {}

  // The same for the value of a member of this object, or an element of
  // this array.
  RepeatedKeys member(std::string_view key) const;
  RepeatedKeys element(size_t index) const;

  // The first key given twice in this object itself (in text order).
  std::optional<std::string> repeated() const;

 private:
  std::shared_ptr<const Found> found_;
  Path at_;
};

struct Parsed {
  nlohmann::ordered_json value;
  RepeatedKeys repeats;
};

// The parsed text, or the parser's message. Time and memory are linear in
// the text's size.
std::expected<Parsed, std::string> parse(std::string_view text);

}  // namespace tavrin_core::json_text
