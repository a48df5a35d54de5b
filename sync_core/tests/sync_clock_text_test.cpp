/*
 * Checks that clock texts are read strictly, written back unchanged and ordered by time, then
 * counter, then device.
 */
#include <gtest/gtest.h>

#include "sync_core/clock.h"

namespace tavrin_sync_core {
namespace {

TEST(HlcText, ParsesOnlyCanonicalClockTexts) {
  auto ok = Hlc::from_str("1700000000000.12.ABC.DEF");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Hlc{1700000000000, 12, "ABC.DEF"}));
  EXPECT_EQ(ok->to_string(), "1700000000000.12.ABC.DEF");
  EXPECT_TRUE(Hlc::from_str("0.0.a"));
  // The long number is 2^64, one more than an unsigned 64-bit integer holds.
  for (const char* bad : {"01.0.a", "+1.0.a", "1..a", "1.0.", "18446744073709551616.0.a", "1.0", ""}) {
    auto parsed = Hlc::from_str(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().display(), std::string("unexpected server data: invalid hlc \"") + bad + "\"");
  }
  // Quotes and backslashes are escaped in the message.
  EXPECT_EQ(Hlc::from_str("1.\"\\").error().text, R"(invalid hlc "1.\"\\")");
  EXPECT_LT((Hlc{1, 1, "A"}), (Hlc{1, 1, "AB"}));
  EXPECT_LT((Hlc{1, 1, "B"}), (Hlc{1, 2, "A"}));
  EXPECT_LT((Hlc{1, 9, "Z"}), (Hlc{2, 0, "A"}));
}

}  // namespace
}  // namespace tavrin_sync_core
