// Row previews, the ellipsis, the label order and the search test.
#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/support/unicode.h"
#include "interface/features/kit/filters.h"
#include "interface/features/kit/preview_text.h"

namespace tavrin::features::transcriptions {
namespace {

using preview_text::appending_ellipsis;
using preview_text::grapheme_count;
using preview_text::row_preview;

// n graphemes of filler words ("aaaa aaaa ..."), no punctuation.
std::string letters(std::size_t n) {
  std::string s;
  while (s.size() < n) s += (s.size() % 5 == 4) ? ' ' : 'a';
  if (!s.empty() && s.back() == ' ') s.back() = 'b';
  return s;
}
std::string words(int n, const std::string& w = "word") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + w + std::to_string(i);
  return s;
}

TEST(RowPreview, SentencesClausesWordsAndExtensions) {
  const std::string s40 = letters(39) + ".";  // a 40-grapheme sentence
  const std::string s100 = letters(99) + ".";
  struct Case {
    std::string what, text, expected;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"white space only", " \t\n\u2003 ", ""},
      {"short text without marks", "Hello there. This is it.", "Hello there. This is it."},
      {"white space collapsed", "  Hello \n\n there.\tThis   is it. ", "Hello there. This is it."},
      {"moderate sentence extended", s40 + " And then more.", s40 + " And then more..."},
      {"long sentence kept whole", s100 + " More words here.", s100},
      {"clause found from the start", "Short one. " + letters(27) + ", rest of it here",
       "Short one. " + letters(27) + ", rest of it here..."},
      {"no piece, many words", words(30), appending_ellipsis(words(22))},
      {"no piece, 22 words whole", words(22), words(22)},
      {"the 22nd word's trailing marks dropped", words(21) + " end) " + words(5, "x"), words(21) + " end..."},
      {"extension too long: the piece alone", s40 + " " + words(10, std::string(13, 'x')), s40},
      {"a mark inside a number ends the first sentence",
       "Version 3.5 of the app is out now for everyone to try today",
       "Version 3.5 of the app is out now for everyone to try today"},
  };
  for (const auto& c : cases) EXPECT_EQ(row_preview(c.text), c.expected) << c.what;
  EXPECT_LE(grapheme_count(row_preview(letters(600))), 140u + 3);
}

TEST(RowPreview, CountsGraphemesNotBytes) {
  // 30 graphemes of accented letters and flags: a fitting sentence though far over 30 bytes.
  std::string s;
  for (int i = 0; i < 14; ++i) s += "e\u0301";
  s += "\U0001F1E9\U0001F1EA";  // one flag, two code points
  EXPECT_EQ(grapheme_count(s), 15u);
  const std::string sentence = s + " " + letters(12) + ".";  // 29 graphemes
  EXPECT_EQ(grapheme_count(sentence), 29u);
  EXPECT_EQ(row_preview(sentence + " next"), sentence + " next...");
}

TEST(AppendingEllipsis, StripsTrailingMarksAndSymbols) {
  EXPECT_EQ(appending_ellipsis(""), "...");
  EXPECT_EQ(appending_ellipsis("?!.,"), "...");
  EXPECT_EQ(appending_ellipsis("Smile :)"), "Smile...");
  EXPECT_EQ(appending_ellipsis("  done.  "), "done...");
  EXPECT_EQ(appending_ellipsis("thumbs \U0001F44D\U0001F3FD"), "thumbs...");
  EXPECT_EQ(appending_ellipsis("Zahl 42"), "Zahl 42...");
  EXPECT_EQ(appending_ellipsis("caf\u00E9!"), "caf\u00E9...");
  // One character at a time: a keycap sequence keeps its digit.
  EXPECT_EQ(appending_ellipsis("Go 1\uFE0F\u20E3"), "Go 1...");
  // A vowel sign ending a word is part of the letter, not a mark to strip.
  EXPECT_EQ(appending_ellipsis("\u0928\u092E\u0938\u094D\u0924\u0947\u0964"),
            "\u0928\u092E\u0938\u094D\u0924\u0947...");
}

// The ellipsis cuts whole user-perceived characters: a letter keeps its
// marks, a mark after punctuation goes with the punctuation.
TEST(AppendingEllipsis, CutsWholeGraphemeClusters) {
  struct Case {
    const char* what;
    std::string text, expected;
  };
  const Case cases[] = {
      {"final combining acute", "cafe\u0301", "cafe\u0301..."},
      {"combining acute before a mark", "cafe\u0301!", "cafe\u0301..."},
      {"two stacked marks", "a\u0308\u0301", "a\u0308\u0301..."},
      {"Thai tone mark", "\u0E44\u0E21\u0E48", "\u0E44\u0E21\u0E48..."},
      {"Thai vowel and tone mark", "\u0E19\u0E35\u0E49.", "\u0E19\u0E35\u0E49..."},
      {"decomposed Hangul syllable", "\u1112\u1161\u11AB?", "\u1112\u1161\u11AB..."},
      {"mark on a full stop", "done.\u0301", "done..."},
      {"mark on a space", "Hello \u0301", "Hello..."},
      {"family emoji", "us \U0001F468\u200D\U0001F469\u200D\U0001F467", "us..."},
      {"flag", "Berlin \U0001F1E9\U0001F1EA", "Berlin..."},
  };
  for (const auto& c : cases) EXPECT_EQ(appending_ellipsis(c.text), c.expected) << c.what;
}

TEST(LocalizedOrder, LowerCaseThenCodePoints) {
  using kit::filters::localized_order;
  EXPECT_TRUE(localized_order("apple", "Banana") < 0);
  EXPECT_TRUE(localized_order("ABC", "abc") == 0);
  EXPECT_TRUE(localized_order("zebra", "\u00C9clair") < 0);
  EXPECT_TRUE(localized_order("Email", "No Prompt") < 0);
  EXPECT_TRUE(localized_order("No Prompt", "Summary") < 0);
  EXPECT_TRUE(localized_order("abc", "abcd") < 0);
  EXPECT_TRUE(localized_order("\u00C9CLAIR", "\u00E9clair") == 0);
}

TEST(ContainsIgnoringCase, FullLowerCaseSubstring) {
  using kit::filters::contains_ignoring_case;
  EXPECT_TRUE(contains_ignoring_case("Meeting Notes", "NOTES"));
  EXPECT_TRUE(contains_ignoring_case("anything", ""));
  EXPECT_TRUE(contains_ignoring_case("", ""));
  EXPECT_FALSE(contains_ignoring_case("", "a"));
  EXPECT_FALSE(contains_ignoring_case("Notes", "Notes!"));
  EXPECT_TRUE(contains_ignoring_case("STRASSE \u00C4RGER", "\u00E4rger"));
  EXPECT_TRUE(contains_ignoring_case("\u00DCber", "\u00FCBER"));
  EXPECT_FALSE(contains_ignoring_case("abc", "bd"));
  // ASCII queries: a match before or after other letters, one the letters'
  // lower case makes (the Kelvin sign lowers to k), and repeated first letters.
  EXPECT_TRUE(contains_ignoring_case("DICTATION \u00C4 done", "dictation"));
  EXPECT_TRUE(contains_ignoring_case("\u00C4 a DiCtAtIoN", "dictation"));
  EXPECT_TRUE(contains_ignoring_case("o\u212Ay", "ok"));
  EXPECT_FALSE(contains_ignoring_case("o\u00C4k", "ok"));
  EXPECT_TRUE(contains_ignoring_case("dddDdx", "ddx"));
  EXPECT_TRUE(contains_ignoring_case("ab", "AB"));
  EXPECT_FALSE(contains_ignoring_case("a", "ab"));
  EXPECT_TRUE(contains_ignoring_case("x 42: y", "42:"));
  // Long texts, the query at every place: found exactly where it is whole.
  for (std::size_t at = 0; at <= 55; ++at) {
    std::string text(60, '`');
    text.replace(at, 9, std::string("DiCtAtIoN").substr(0, std::min<std::size_t>(9, 60 - at)));
    text.resize(60);
    EXPECT_EQ(contains_ignoring_case(text, "dictation"), at + 9 <= 60) << at;
    text[std::min<std::size_t>(at + 4, 59)] = '@';
    EXPECT_FALSE(contains_ignoring_case(text, "dictation")) << at;
  }
}

// The search's definition: both texts lowered whole, then a substring test.
bool found_by_lowering(std::string_view text, std::string_view query) {
  namespace unicode = tavrin_core::support::unicode;
  return unicode::to_lower(text).find(unicode::to_lower(query)) != std::string::npos;
}

TEST(ContainsIgnoringCase, AgreesWithLoweringWhole) {
  struct Case {
    std::string text, query;
  };
  const std::string block = "0123456789abcdef";  // sixteen bytes
  const Case cases[] = {
      {"Meeting Notes", ""},
      {"", ""},
      {"DiCtAtIoN at the start", "dictation"},
      {"at the end: DICTATION", "Dictation"},
      {block + "xy" + block, "FXYZ"},
      {block.substr(0, 15) + "SPAN" + block, "span"},
      {block + block + "tail", "TAIL"},
      {block + block + "tai", "tail"},
      {"@[`{ brackets", "`{"},
      {"@[`{ brackets", "@["},
      {"@[ only", "`{"},
      {block + "@[`{" + block, "@["},
      {block + "`{" + block, "`{"},
      {block + "@[" + block, "`{"},
      {block + "^~" + block, "~^"},
      {"\u00C4rger \u00FCber", "\u00E4RGER \u00DC"},
      {"STRASSE", "stra\u00DFe"},
      {"Stra\u00DFe", "STRASSE"},
      {"Stra\u00DFe", "stra\u00DFe"},
      {"o\u212Ay", "OK"},
      {"o\u212Ay", "ok"},
      {"\u0130stanbul", "istanbul"},
      {"\u0130stanbul", "i\u0307stanbul"},
      {"I\u0307STANBUL", "\u0130stanbul"},
      {"cafe\u0301 noir", "CAFE\u0301"},
      {"cafe\u0301 noir", "caf\u00E9"},
      {"cafe\u0301", "cafe"},
      {"\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2", "\u03BF\u03B4\u03BF\u03C3"},
      {"\u0E19\u0E49\u0E33 water", "WATER"},
      {"\u0E19\u0E49\u0E33 water", "\u0E49\u0E33"},
      {"emoji \U0001F600 ok", "\U0001F600 OK"},
      {"broken \xC3 byte", "\xC3 BYTE"},
      {"broken \xFF\xFE bytes", "bytes"},
      {"\xC3"
       "A",
       "a"},
      {"\u00C4" + block + block + "needle", "NEEDLE"},
      {"\u00C4" + block + block + "needl", "needle"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kit::filters::contains_ignoring_case(c.text, c.query), found_by_lowering(c.text, c.query))
        << c.text << " / " << c.query;
}

// Texts of every length to 80 bytes from letters of both cases, the bytes
// that differ from letters by the case bit, other scripts, combining marks and
// broken sequences; queries cut from them (their case flipped) or made up.
TEST(ContainsIgnoringCase, AgreesWithLoweringWholeOnMadeUpTexts) {
  const std::vector<std::string> pieces = {
      "a",      "B",      "z",      "Z",      "d",      "D",          "4",      " ",      "@",
      "`",      "[",      "{",      "^",      "~",      "\u00C4",     "\u00E4", "\u00DF", "\u0130",
      "\u212A", "\u03A3", "\u03C3", "\u0301", "\u0E49", "\U0001F600", "\xC3",   "\xFF"};
  std::mt19937 random(7);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  int found = 0;
  for (int round = 0; round < 4000; ++round) {
    // Mostly ASCII, as dictated texts are.
    std::string text;
    const std::size_t length = pick(81);
    while (text.size() < length) text += pick(4) == 0 ? pieces[pick(pieces.size())] : pieces[pick(7)];
    std::string query;
    if (pick(3) != 0 && !text.empty()) {
      const std::size_t at = pick(text.size());
      query = text.substr(at, 1 + pick(std::min<std::size_t>(20, text.size() - at)));
      for (auto& ch : query)
        if (std::isalpha(static_cast<unsigned char>(ch)) && pick(2) == 0) ch ^= 0x20;
    } else {
      for (std::size_t k = pick(6); k > 0; --k) query += pieces[pick(pieces.size())];
    }
    const bool expected = found_by_lowering(text, query);
    found += expected;
    ASSERT_EQ(kit::filters::contains_ignoring_case(text, query), expected) << text << " / " << query;
  }
  // Both outcomes were tried often.
  EXPECT_GT(found, 1000);
  EXPECT_LT(found, 3000);
}

std::string utf8_of(char32_t c) {
  char bytes[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, c);
  return std::string(bytes, n);
}

// Texts other than ASCII are lowered whole for an ASCII query only when they
// hold U+0130 or U+212A: every other code point lowers to no ASCII at all.
TEST(ContainsIgnoringCase, OnlyTwoCodePointsLowerToAscii) {
  namespace unicode = tavrin_core::support::unicode;
  std::vector<char32_t> to_ascii;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string lower = unicode::to_lower(utf8_of(c));
    if (std::any_of(lower.begin(), lower.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
      to_ascii.push_back(c);
  }
  EXPECT_EQ(to_ascii, (std::vector<char32_t>{0x130, 0x212A}));
}

}  // namespace
}  // namespace tavrin::features::transcriptions
