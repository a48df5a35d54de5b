/*
 * Decides how dictated text joins the text before and after the caret. UTF-8 input is decoded to
 * code points, so that character tests and the context length work on whole characters, and the
 * result is encoded again. continue_text passes through continue_wide, which settles a leading
 * clause mark first, then the case of the first word, then the leading space; the order matters
 * because the first step may call the function again with shortened text. The functions share no
 * state beyond constant character sets.
 */
#include "core/continuation.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/support/unicode.h"

namespace tavrin_core::continuation {

namespace {

using support::unicode::is_white_space;

// Goes through ICU's UTF-16 string, which puts U+FFFD in place of malformed bytes. moveIndex32
// steps over a surrogate pair as one character.
std::u32string decode(std::string_view text) {
  auto wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u32string out;
  out.reserve(static_cast<std::size_t>(wide.length()));
  for (int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1)) out.push_back(wide.char32At(i));
  return out;
}

std::string encode(std::u32string_view text) {
  icu::UnicodeString wide;
  for (char32_t c : text) wide.append(static_cast<UChar32>(c));
  std::string out;
  wide.toUTF8String(out);
  return out;
}

constexpr std::u32string_view no_space_before = U".,!?;:)]}\u2019\"\u201D";
constexpr std::u32string_view opening = U"([{\u201C\u2018";
constexpr std::u32string_view closing_marks = U"\"\u201D\u2019)]";
// The colon is in this set and in clause_start: after "Note:" a capital is kept, while a dictated
// text that begins with a colon is joined to the word before it.
constexpr std::u32string_view sentence_end = U".!?:";
constexpr std::u32string_view clause_start = U",;:";

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }
bool is_upper(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0; }
bool is_blank(std::u32string_view text) { return std::all_of(text.begin(), text.end(), is_white_space); }

// Continued::select counts UTF-16 units, so a character beyond U+FFFF, such as an emoji, counts as
// two.
std::size_t utf16_length(std::u32string_view text) {
  std::size_t n = 0;
  for (char32_t c : text) n += c >= 0x10000 ? 2 : 1;
  return n;
}

std::u32string_view trim_end(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text must not be empty, since substr(1) would throw; both callers check this. The mapping
// works on strings, so its result may be longer than one character.
std::u32string mapped_first(std::u32string_view text, bool upper) {
  std::string first = encode(text.substr(0, 1));
  std::u32string out = decode(upper ? support::unicode::to_upper(first) : support::unicode::to_lower(first));
  out.append(text.substr(1));
  return out;
}

std::optional<std::string> context(std::u32string_view part) {
  if (is_blank(part)) return std::nullopt;
  return encode(part);
}

// Lower-cases the first word unless it is I, I'…, or carries later capitals.
std::u32string adjust_first_word(std::u32string text) {
  std::size_t start = 0;
  while (start < text.size() && is_white_space(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_white_space(text[end])) ++end;
  std::u32string_view word(text.data() + start, end - start);
  if (word.empty() || !is_upper(word[0])) return text;
  if (word == U"I") return text;
  if (word.size() >= 2 && word[0] == U'I' && (word[1] == U'\'' || word[1] == U'\u2019')) return text;
  // "Hello" becomes "hello", but "NASA" and "McDonald" keep their capitals.
  if (std::any_of(word.begin() + 1, word.end(), is_upper)) return text;
  return text.substr(0, start) + mapped_first(text.substr(start), false);
}

Continued continue_wide(std::u32string_view before, std::u32string text, bool adjust_case, bool may_select) {
  // After nothing, blank text or a line break the dictation starts afresh and is left as it is.
  if (is_blank(before) || text.empty() || before.back() == U'\n') return {encode(text), 0};
  const std::u32string_view kept = trim_end(before);
  std::u32string_view core = kept;
  while (!core.empty() && in(closing_marks, core.back())) core.remove_suffix(1);
  // Closing marks are skipped first, so a sentence that ends with a full stop and then a quotation
  // mark still counts as ended.
  const bool mid_sentence = core.empty() || !in(sentence_end, core.back());

  if (in(clause_start, text.front())) {
    // For "Hello. " and ", and", n is 1 for the space and m is 1 for the full stop. Selecting 2
    // units lets the paste replace both, giving "Hello, and".
    const std::size_t n = utf16_length(before.substr(kept.size()));
    const std::size_t m = !kept.empty() && in(sentence_end, kept.back()) ? 1 : 0;
    if (may_select || (n == 0 && m == 0)) return {encode(text), n + m};
    // Without selection the clause mark is dropped instead: after "Hello. ", the text ", and then"
    // becomes "And then".
    std::size_t cut = 0;
    while (cut < text.size() && in(clause_start, text[cut])) ++cut;
    while (cut < text.size() && is_white_space(text[cut])) ++cut;
    std::u32string rest = text.substr(cut);
    if (!mid_sentence && !rest.empty()) rest = mapped_first(rest, true);
    // Case adjustment is off so the capital just set stays. Each call removes at least one mark,
    // so a text such as ", , x" ends the recursion too.
    return continue_wide(before, std::move(rest), false, false);
  }

  if (adjust_case && mid_sentence) text = adjust_first_word(std::move(text));

  const char32_t p = before.back();
  if (is_white_space(p) || in(opening, p)) return {encode(text), 0};
  // A straight quote at the start or after white space opens a quotation, so the text follows it
  // without a space.
  if (p == U'"' && (before.size() == 1 || is_white_space(before[before.size() - 2])))
    return {encode(text), 0};
  if (!text.empty() && !is_white_space(text.front()) && !in(no_space_before, text.front())) {
    std::string spaced = " ";
    spaced += encode(text);
    return {std::move(spaced), 0};
  }
  return {encode(text), 0};
}

}  // namespace

std::optional<std::string> preceding_context(std::string_view before) {
  std::u32string wide = decode(before);
  std::u32string_view part(wide);
  // The length counts code points, so the cut cannot split a character.
  if (part.size() > context_length) part = part.substr(part.size() - context_length);
  return context(part);
}

std::optional<std::string> following_context(std::string_view after) {
  std::u32string wide = decode(after);
  return context(std::u32string_view(wide).substr(0, context_length));
}

Continued continue_text(std::string_view before, std::string_view text, bool adjust_case, bool may_select) {
  return continue_wide(decode(before), decode(text), adjust_case, may_select);
}

std::string space_before_next(std::string text, std::optional<char32_t> next) {
  // "word" gains a space before a letter, a digit or an opening bracket, but not before a comma.
  const bool starts_word =
      next && (u_hasBinaryProperty(static_cast<UChar32>(*next), UCHAR_ALPHABETIC) ||
               u_getIntPropertyValue(static_cast<UChar32>(*next), UCHAR_NUMERIC_TYPE) != U_NT_NONE ||
               in(opening, *next));
  const std::u32string wide = decode(text);
  const bool ends_open = wide.empty() || is_white_space(wide.back()) || in(opening, wide.back());
  if (starts_word && !ends_open) text.push_back(' ');
  return text;
}

std::optional<char32_t> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A UTF-8 character takes at most four bytes. A later character cut off by this limit does no
  // harm, since only the first is read.
  return decode(text.substr(0, std::min<std::size_t>(4, text.size()))).front();
}

}  // namespace tavrin_core::continuation
