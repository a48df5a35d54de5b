// Fitting dictated text to the text around the caret.
#include "core/continuation.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin_core::continuation {
namespace {

// The count is of copies, not bytes: 400 copies of a two-byte "é" make 400 characters in 800
// bytes. Zero copies give an empty string.
std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(Continuation, ContextIsCutToThreeHundredCharactersAndBlankIsNone) {
  std::string long_text;
  // The 26-letter cycle makes a misplaced cut visible: index 700 holds 'y' (700 % 26 = 24), while
  // index 0 holds 'a'.
  for (int i = 0; i < 1000; ++i) long_text += static_cast<char>('a' + i % 26);
  // Each side keeps the 300 characters nearest the caret: the end of the preceding text, the start
  // of the following text.
  EXPECT_EQ(preceding_context(long_text), long_text.substr(700));
  EXPECT_EQ(following_context(long_text), long_text.substr(0, 300));
  EXPECT_EQ(preceding_context("   "), std::nullopt);
  EXPECT_EQ(preceding_context(""), std::nullopt);
  EXPECT_EQ(following_context(" \t\n"), std::nullopt);
  // Characters, not bytes.
  EXPECT_EQ(preceding_context(repeat("é", 400)), repeat("é", 300));
  // White space at the edge survives the cut; only a wholly blank context becomes none.
  EXPECT_EQ(following_context(" a " + repeat("b", 400))->substr(0, 3), " a ");
  // Non-ASCII white space alone is blank too.
  EXPECT_EQ(preceding_context("\u00A0\u3000"), std::nullopt);
}

TEST(Continuation, ContinueTextTable) {
  struct Case {
    const char* before;
    const char* text;
    // Lowers a leading capital in mid-sentence, judged by letter shape alone: "Paris" becomes
    // "paris", while "NASA", "McDonald" and the pronoun "I" keep theirs.
    bool adjust_case;
    // Without it, a leading comma after "Done. " can't replace the full stop, so it is dropped and
    // the next word gets the capital.
    bool may_select;
    // The text to insert, then how many UTF-16 units before the caret it replaces. The count takes
    // in the sentence mark as well as the white space: "Done.", two spaces and a tab give 1 + 3 =
    // 4.
    Continued want;
  };
  // A quote mark counts as opening after white space or at the start, so no space follows it;
  // right after a word it is closing, and one does.
  const Case cases[] = {
      {"Hello", "world", true, true, {" world", 0}},
      {"Hello ", "world", true, true, {"world", 0}},
      {"(", "world", true, true, {"world", 0}},
      {"I said", "The end", true, true, {" the end", 0}},
      {"I said", "The end", false, true, {" The end", 0}},
      {"It works.", "The end", true, true, {" The end", 0}},
      {"so", "I", true, true, {" I", 0}},
      {"so", "I'm here", true, true, {" I'm here", 0}},
      {"so", "I\u2019m here", true, true, {" I\u2019m here", 0}},
      {"so", "NASA", true, true, {" NASA", 0}},
      {"so", "McDonald", true, true, {" McDonald", 0}},
      {"so", "iPhone", true, true, {" iPhone", 0}},
      {"so", "Paris", true, true, {" paris", 0}},
      {"so", "A", true, true, {" a", 0}},
      {"so", "Élan vital", true, true, {" élan vital", 0}},
      {"Line\n", "The end", true, true, {"The end", 0}},
      {"   ", "The end", true, true, {"The end", 0}},
      {"Hello", "", true, true, {"", 0}},
      {"say \"", "hi", true, true, {"hi", 0}},
      {"\"", "hi", true, true, {"hi", 0}},
      {"said\"", "and", true, true, {" and", 0}},
      // A closing mark before the sentence end still ends the sentence.
      {"He said \"done.\"", "Then", true, true, {" Then", 0}},
      {"Hello", ".", true, true, {".", 0}},
      {"Hello", "\u201Dx", true, true, {"\u201Dx", 0}},
      {"Done. ", ", then more", true, true, {", then more", 2}},
      {"Done", ", then more", true, true, {", then more", 0}},
      {"Done.  \t", "; then", true, true, {"; then", 4}},
      {"Done. ", ", then more", true, false, {"Then more", 0}},
      {"we went ", ", then more", true, false, {"then more", 0}},
      {"we went", ",, then", true, false, {",, then", 0}},
      // White space counted in UTF-16 code units.
      {"Done.\u3000", ", more", true, true, {", more", 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(continue_text(c.before, c.text, c.adjust_case, c.may_select), c.want)
        << "before \"" << c.before << "\" text \"" << c.text << "\"";
  }
}

TEST(Continuation, SpaceBeforeNextTable) {
  struct Case {
    const char* text;
    // The character after the caret, or nullopt when nothing follows, in which case no space is
    // added.
    std::optional<char32_t> next;
    const char* want;
  };
  // A space is added before a letter, digit or opening bracket, unless the text is empty or
  // already ends in a space or opening bracket.
  const Case cases[] = {
      {"hello", U'w', "hello "},  {"hello", U'(', "hello "},  {"hello", U'7', "hello "},
      {"hello", U'é', "hello "},  {"hello", U'.', "hello"},   {"hello", std::nullopt, "hello"},
      {"hello ", U'w', "hello "}, {"call (", U'w', "call ("}, {"", U'w', ""},
      {"hello", U' ', "hello"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(space_before_next(c.text, c.next), c.want) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace tavrin_core::continuation
