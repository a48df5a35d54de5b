#include "core/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin_core::regex {
namespace {

TEST(Regex, IsValidUtf8) {
  struct Case {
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

TEST(Regex, LimitsMakeTheEngineGiveUp) {
  std::string subject = std::string(18, 'a') + "b";
  auto pattern = Pattern::compile("(a+)+$", {});
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->search(subject, Limits{.match = 100'000'000}), false);
  EXPECT_EQ(pattern->search(subject, Limits{.match = 1000}), std::nullopt);
  EXPECT_EQ(pattern->search(subject, Limits{.depth = 3}), std::nullopt);

  std::string text = subject;
  EXPECT_EQ(pattern->replace_all(text, "x", Limits{.match = 1000}), Replacement::gave_up);
  EXPECT_EQ(text, subject);
}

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
  // A result longer than the first buffer guess.
  auto pattern = Pattern::compile("a", {});
  std::string text(100, 'a');
  EXPECT_EQ(pattern->replace_all(text, std::string(50, 'b')), Replacement::some);
  EXPECT_EQ(text, std::string(5000, 'b'));
}

}  // namespace
}  // namespace tavrin_core::regex
