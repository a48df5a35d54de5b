#pragma once
// Unicode text helpers over UTF-8 strings (ICU). Invalid UTF-8 is read as
// U+FFFD where a conversion is needed.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::support::unicode {

bool is_white_space(char32_t c);

// The character at `pos`, advancing `pos` past it. An invalid sequence (its
// longest start of a valid one, or else one byte) reads as one U+FFFD, as in
// lossy_utf8. `text` is at most INT32_MAX bytes.
char32_t next_char(std::string_view text, size_t& pos);

// Removes leading and trailing characters with the White_Space property.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The maximal well-formed stretches of the bytes, in order, without the
// invalid sequences between them; empty stretches are left out.
std::vector<std::string_view> valid_utf8_runs(std::string_view bytes);

// Full, locale-independent case mappings ("ß" upper-cases to "SS").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The first character replaced by its upper-case form, the rest unchanged.
std::string upper_first(std::string_view text);

// Number of Unicode scalar values (characters, not bytes).
size_t char_count(std::string_view text);
// The first `count` characters.
std::string_view first_chars(std::string_view text, size_t count);

// The text cut at its Unicode word boundaries (UAX #29): every word, run of
// white space and punctuation mark is one piece, in order; together they
// are the whole text. Invalid UTF-8 stays inside the pieces.
std::vector<std::string_view> word_segments(std::string_view text);

// Where the text's extended grapheme clusters (UAX #29) start, as byte
// offsets in order, the first 0; nothing for an empty text.
std::vector<size_t> grapheme_starts(std::string_view text);
// The number of extended grapheme clusters (user-perceived characters).
size_t grapheme_count(std::string_view text);

// ASCII-only case handling, for identifiers.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tavrin_core::support::unicode
