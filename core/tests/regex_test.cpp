/*
 * Checks pattern compilation, searching and in-place replacement, mostly at the edges: limits on
 * work, invalid UTF-8 and a bound on the result's size. A test compiles a pattern, which may be
 * refused, and runs it on a subject. A search answers true, false or nullopt, the last meaning
 * that a limit stopped it before the answer was known. Replacement edits the string it is given
 * and reports an outcome, so the tests compare both, and the string must be untouched after
 * gave_up or too_long.
 */
#include "core/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin_core::regex {
namespace {

TEST(Regex, LimitsMakeTheEngineGiveUp) {
  // A run of 18 letters can be split into groups in 2^17 ways, and the final b makes each split
  // fail at $, so backtracking is exponential.
  std::string subject = std::string(18, 'a') + "b";
  auto pattern = Pattern::compile("(a+)+$", {});
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->search(subject, Limits{.match = 100'000'000, .work = 100'000'000}), false);
  EXPECT_EQ(pattern->search(subject, Limits{.match = 1000}), std::nullopt);
  EXPECT_EQ(pattern->search(subject, Limits{.depth = 3}), std::nullopt);

  // Keeps subject as the reference, since replace_all writes into its argument.
  std::string text = subject;
  EXPECT_EQ(pattern->replace_all(text, "x", Limits{.match = 1000}), Replacement::gave_up);
  EXPECT_EQ(text, subject);
}

// The lookbehind case matches the empty string after each letter, so aaa becomes aXaXaX: an empty
// match must neither stall the scan nor be replaced twice.
TEST(Regex, ReplaceAllInPlace) {
  struct Case {
    const char* pattern;
    Options options;
    std::string subject;
    Replacement outcome;
    std::string result;
  } cases[] = {
      {"b", {}, "abcb", Replacement::some, "aXcX"},
      {"z", {}, "abcb", Replacement::none, "abcb"},
      {"B", {.caseless = true}, "abcb", Replacement::some, "aXcX"},
      {"a.c", {.literal = true}, "abc a.c", Replacement::some, "abc X"},
      {"\\bc", {.valid_subjects = true}, "c cc", Replacement::some, "X Xc"},
      {"(?<=a)", {}, "aaa", Replacement::some, "aXaXaX"},
  };
  for (const Case& c : cases) {
    auto pattern = Pattern::compile(c.pattern, c.options);
    ASSERT_TRUE(pattern) << c.pattern;
    std::string text = c.subject;
    EXPECT_EQ(pattern->replace_all(text, "X"), c.outcome) << c.pattern;
    EXPECT_EQ(text, c.result) << c.pattern;
  }
  // A result longer than the first replacement's room.
  auto pattern = Pattern::compile("a", {});
  // Each of the 100 letters grows to 50, so the result needs 5000 bytes.
  std::string text(100, 'a');
  EXPECT_EQ(pattern->replace_all(text, std::string(50, 'b')), Replacement::some);
  EXPECT_EQ(text, std::string(5000, 'b'));
}

TEST(Regex, OneCodeUnitEscapeIsRefused) {
  // \C can stop inside a character and leave the UTF-8 bookkeeping behind.
  EXPECT_FALSE(Pattern::compile("a\\C", {}));
  EXPECT_FALSE(Pattern::compile("(?<=\\C)b", {.caseless = true}));
  EXPECT_TRUE(Pattern::compile("a\\C", {.literal = true})) << "plain text may hold a backslash";
}

// Runs of 18 letters each cost about 2^18 steps per start position, under
// the engine's own limit: only a budget for the whole subject stops them.
std::string hostile_text(size_t runs) {
  std::string text;
  for (size_t i = 0; i < runs; ++i) text += std::string(18, 'a') + "b";
  // The c follows a b, so (a+)+c cannot match, yet the text does hold a c: its absence cannot be
  // used to settle the search early.
  return text + "c";
}

TEST(Regex, WorkBudgetCoversTheWholeSubject) {
  auto pattern = Pattern::compile("(a+)+c", {});
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->search(hostile_text(1), Limits{.work = 100'000'000}), false);
  EXPECT_EQ(pattern->search(hostile_text(1), Limits{.work = 1'000}), std::nullopt);
  // Here 500 runs of 19 bytes plus the c make 9,501 bytes, searched under the default limits.
  std::string long_text = hostile_text(500);
  EXPECT_EQ(pattern->search(long_text), std::nullopt);
  std::string text = long_text;
  EXPECT_EQ(pattern->replace_all(text, "x"), Replacement::gave_up);
  EXPECT_EQ(text, long_text);

  // A plain pattern on the same long text stays well inside the budget.
  auto plain = Pattern::compile("a+b", {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->replace_all(text, "-"), Replacement::some);
  EXPECT_EQ(text, std::string(500, '-') + "c");
}

TEST(Regex, InvalidSequencesAreKeptAndNeverMatched) {
  // Some subjects are split into several literals because a hex escape takes every hex digit after
  // it: \xff followed directly by the letter a would be read as one longer escape.
  struct Case {
    const char* pattern;
    std::string subject;
    Replacement outcome;
    std::string result;
  } cases[] = {
      {"a",
       "a\xff"
       "a\xc3"
       "a",
       Replacement::some, "X\xffX\xc3X"},
      {"a.a",
       "a\xff"
       "a",
       Replacement::none,
       "a\xff"
       "a"},  // no match spans the invalid byte
      {"^a|a$",
       "a\xff"
       "a\xff"
       "a",
       Replacement::some,
       "X\xff"
       "a\xffX"},  // ^ and $ only at the ends
      {"\\ba",
       "a\x80"
       "a",
       Replacement::some, "X\x80X"},
      {"é", "\xe9é\xed\xa0\x80é", Replacement::some, "\xe9X\xed\xa0\x80X"},
      {"(?<=a)",
       "a\xff"
       "a",
       Replacement::some,
       "aX\xff"
       "aX"},
  };
  for (const Case& c : cases) {
    auto pattern = Pattern::compile(c.pattern, {});
    ASSERT_TRUE(pattern) << c.pattern;
    std::string text = c.subject;
    EXPECT_EQ(pattern->replace_all(text, "X"), c.outcome) << c.pattern;
    EXPECT_EQ(text, c.result) << c.pattern;
  }
  auto pattern = Pattern::compile("b", {});
  EXPECT_EQ(pattern->search("a\xff\xff"
                            "b"),
            true);
  EXPECT_EQ(pattern->search("a\xff\xff"), false);

  // Many invalid bytes: every stretch between them is replaced.
  std::string many;
  // Each three-byte piece becomes the four bytes xyb\xff, which gives the 160,000 bytes expected
  // below.
  for (int i = 0; i < 40'000; ++i) many += "ab\xff";
  auto a = Pattern::compile("a", {});
  EXPECT_EQ(a->replace_all(many, "xy"), Replacement::some);
  EXPECT_EQ(many.size(), 40'000u * 4);
  EXPECT_EQ(many.substr(0, 8), "xyb\xffxyb\xff");
}

TEST(Regex, ReplacementPastTheSizeBoundLeavesTheSubject) {
  auto pattern = Pattern::compile("a", {});
  ASSERT_TRUE(pattern);
  std::string text(10, 'a');
  // Ten matches of two bytes need 20 bytes: a bound of 19 refuses them and 20 accepts them, so the
  // bound is inclusive.
  EXPECT_EQ(pattern->replace_all(text, "aa", {}, 19), Replacement::too_long);
  EXPECT_EQ(text, std::string(10, 'a'));
  EXPECT_EQ(pattern->replace_all(text, "aa", {}, 20), Replacement::some);
  EXPECT_EQ(text, std::string(20, 'a'));
}

}  // namespace
}  // namespace tavrin_core::regex
