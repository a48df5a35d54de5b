/*
 * Checks the UTF-8 text helpers against tables of inputs and expected results, so a new edge case
 * is usually one more row. The helpers take and give UTF-8 bytes, and the rows fix which unit each
 * one works in: bytes, code points or grapheme clusters. Malformed input is covered too: it is
 * counted, rejected, cut out or replaced depending on the helper.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/support/unicode.h"

namespace tavrin_core::support::unicode {
namespace {

TEST(Unicode, Trim) {
  struct Case {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" a ", "a"},
      {"\t\r\n a b \n", "a b"},
      {"\u00A0nbsp\u00A0", "nbsp"},
      {"\u2003em\u3000", "em"},
      {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B"},  // not White_Space
      {"é", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
  EXPECT_TRUE(is_blank(" \n\u00A0"));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(Unicode, CaseMapping) {
  // İ becomes i followed by a combining dot, two code points. Of the two sigmas in ΣΑΣ the first
  // becomes σ and the one ending the word becomes ς, so the mapping has to look at neighbouring
  // letters.
  EXPECT_EQ(to_lower("ÉCOLE İstanbul ΣΑΣ"), "école i̇stanbul σας") << "final sigma";
  EXPECT_EQ(to_upper("straße ﬁ"), "STRASSE FI");
  EXPECT_EQ(upper_first("ßa"), "SSa");
  EXPECT_EQ(upper_first("élan vital"), "Élan vital");
  EXPECT_EQ(upper_first(""), "");
  EXPECT_EQ(upper_first("1x"), "1x");
}

TEST(Unicode, Counting) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("héllo"), 5u);
  EXPECT_EQ(char_count("日本語"), 3u);
  EXPECT_EQ(char_count("🙂"), 1u);
  EXPECT_EQ(char_count("\xFF\xFE"), 2u) << "each malformed byte counts once";
  // The count is in characters, not bytes: two characters here are three bytes, since é takes two.
  EXPECT_EQ(first_chars("héllo", 2), "hé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST(Unicode, IsValidUtf8) {
  struct Case {
    // A std::string carries its length, so the row with a NUL inside is tested as three bytes and
    // not cut at the NUL.
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"€ Σ İ 𝄞", true},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"a\x80", false},             // a lone continuation byte
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Unicode, ValidUtf8Runs) {
  using Runs = std::vector<std::string_view>;
  EXPECT_EQ(valid_utf8_runs(""), Runs{});
  EXPECT_EQ(valid_utf8_runs("héllo"), Runs{"héllo"});
  // The literal is split because a hex escape takes in the hex digits after it: "\xffb" would be
  // read as one escape.
  EXPECT_EQ(valid_utf8_runs("a\xff"
                            "b\xe2\x82"
                            "c"),
            (Runs{"a", "b", "c"}));
  EXPECT_EQ(valid_utf8_runs("\xff\xfe"), Runs{});
  // The three surrogate bytes are dropped together and leave no empty run before é.
  EXPECT_EQ(valid_utf8_runs("\xed\xa0\x80é"), Runs{"é"});
}

TEST(Unicode, AsciiCase) {
  EXPECT_EQ(ascii_lower("ABC-déF"), "abc-déf");
  EXPECT_EQ(ascii_upper("abc-déf"), "ABC-DéF");
  EXPECT_TRUE(equals_ignoring_ascii_case("0A1B-cd", "0a1b-CD"));
  EXPECT_FALSE(equals_ignoring_ascii_case("É", "é"));
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
}

TEST(LossyUtf8, ReplacesInvalidSequences) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.bytes;
}

TEST(Unicode, GraphemeClustersStartWhereUserPerceivedCharactersStart) {
  // Starts are byte offsets. In the "cafe" row the cluster at 3 holds e (one byte) and the acute
  // (two), so "!" starts at 6.
  struct Case {
    std::string text;
    std::vector<size_t> starts;
  };
  const Case cases[] = {
      {"", {}},
      {"ab", {0, 1}},
      {"cafe\u0301!", {0, 1, 2, 3, 6}},                      // e and its acute are one
      {"\u0E44\u0E21\u0E48", {0, 3}},                        // a Thai tone mark stays on its consonant
      {"\U0001F1E9\U0001F1EA\U0001F44D\U0001F3FD", {0, 8}},  // a flag, a toned thumb
      {"1\uFE0F\u20E3x", {0, 7}},                            // a keycap
      {"a\r\nb", {0, 1, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grapheme_starts(c.text), c.starts) << c.text;
    EXPECT_EQ(grapheme_count(c.text), c.starts.size()) << c.text;
  }
}

}  // namespace
}  // namespace tavrin_core::support::unicode
