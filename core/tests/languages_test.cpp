/*
 * Checks the fixed language table: its size, its ends, unique two-letter codes and names, and its
 * display order.
 */
#include "core/languages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavrin_core::languages {
namespace {

TEST(SupportedLanguages, TheFiftySevenInDisplayOrder) {
  auto all = supported_languages();
  ASSERT_EQ(all.size(), 57u);
  EXPECT_EQ(all.front(), (SupportedLanguage{"Afrikaans", "af"}));
  EXPECT_EQ(all.back(), (SupportedLanguage{"Welsh", "cy"}));
  std::set<std::string_view> codes, names;
  // A name that is not found leaves its index at 0, which is Afrikaans, so the checks after the
  // loop fail.
  size_t marathi = 0, maori = 0, english = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(codes.insert(all[i].code).second) << all[i].code;
    EXPECT_TRUE(names.insert(all[i].name).second) << all[i].name;
    EXPECT_EQ(all[i].code.size(), 2u) << all[i].name;
    if (all[i].name == "Marathi") marathi = i;
    if (all[i].name == "Maori") maori = i;
    if (all[i].code == "en") english = i;
    // Alphabetical, except that Marathi stands before Maori.
    if (i > 0 && all[i].name != "Maori") {
      // Only the step from Marathi to Maori is skipped; the entry after Maori is still compared
      // with it.
      EXPECT_LT(all[i - 1].name, all[i].name) << all[i].name;
    }
  }
  EXPECT_EQ(maori, marathi + 1);
  EXPECT_EQ(all[english].name, "English");
  EXPECT_EQ(all[maori].code, "mi");
  EXPECT_EQ(all[marathi].code, "mr");
}

}  // namespace
}  // namespace tavrin_core::languages
