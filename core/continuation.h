#pragma once
// Fitting dictated text to the text already around the caret: the context
// sent to the service, a continuation of the sentence before the caret, and
// a space before a following word. Pure functions over UTF-8 text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::continuation {

// Characters of context taken on each side of the caret.
inline constexpr std::size_t context_length = 300;

// The last (first) 300 characters, or none when they are blank.
std::optional<std::string> preceding_context(std::string_view before);
std::optional<std::string> following_context(std::string_view after);

struct Continued {
  std::string text;
  // UTF-16 code units before the caret to select so the paste replaces them.
  std::size_t select = 0;
  bool operator==(const Continued&) const = default;
};

// `text` adapted to follow `before`: case mid-sentence, a leading space, and
// a clause that starts with a comma joined to the previous word.
Continued continue_text(std::string_view before, std::string_view text, bool adjust_case, bool may_select);

// `text` with one space appended when `next` starts a word and the text
// does not already end open.
std::string space_before_next(std::string text, std::optional<char32_t> next);

// The first character of a text, or none when it is empty.
std::optional<char32_t> first_char(std::string_view text);

}  // namespace tavrin_core::continuation
