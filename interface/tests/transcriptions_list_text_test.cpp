// Row previews, the ellipsis, the label order and the search test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

}  // namespace
}  // namespace tavrin::features::transcriptions
