// The pattern colouring: one table of patterns covering every token kind,
// checked in both appearances, and the escape lengths.

#include "interface/features/dictionary/regex_highlight.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>
#include <vector>

#include "interface/framework/scene.h"
#include "interface/framework/window.h"
#include "interface/ui/field_chrome.h"
#include "interface/ui/text_input.h"
#include "testing/interface_harness.h"

namespace tavrin::features::dictionary {
namespace {

using K = RegexToken;

struct Piece {
  std::string text;  // the coloured bytes
  K kind;
};

struct Case {
  std::string pattern;
  std::vector<Piece> pieces;  // in text order
};

const std::vector<Case> kCases = {
    {"", {}},
    {"plain words", {}},
    {R"(\d{2,3}?)", {{R"(\d)", K::Escape}, {"{2,3}?", K::Quantifier}}},
    {R"([a\]b])", {{"[a", K::CharacterClass}, {R"(\])", K::Escape}, {"b]", K::CharacterClass}}},
    {"ab\\", {{"\\", K::Escape}}},
    {"^(cat|dog)s?$",
     {{"^", K::Anchor},
      {"(", K::Group},
      {"|", K::Alternation},
      {")", K::Group},
      {"?", K::Quantifier},
      {"$", K::Anchor}}},
    {"a.b*c+", {{".", K::Wildcard}, {"*", K::Quantifier}, {"+", K::Quantifier}}},
    {"x{3}y{,2}z{4,}", {{"{3}", K::Quantifier}, {"{,2}", K::Quantifier}, {"{4,}", K::Quantifier}}},
    // Braces that are no quantifier stay plain.
    {"{}a{b}c{", {}},
    {"[abc", {{"[abc", K::CharacterClass}}},
    {"[^a-z]+", {{"[^a-z]", K::CharacterClass}, {"+", K::Quantifier}}},
    // Escapes of characters two, three and four bytes long.
    {"\\é\\€\\😀", {{"\\é", K::Escape}, {"\\€", K::Escape}, {"\\😀", K::Escape}}},
    // An escaped bracket does not close the class; a trailing backslash inside it.
    {R"([\d.]x[\)",
     {{"[", K::CharacterClass},
      {R"(\d)", K::Escape},
      {".]", K::CharacterClass},
      {"[", K::CharacterClass},
      {"\\", K::Escape}}},
};

framework::Hsla expected_color(K kind, const theme::Theme& t) {
  switch (kind) {
    case K::CharacterClass: return framework::rgb(t.is_dark ? 0x6AC4DC : 0x59ADC4);
    case K::Group: return framework::rgb(t.is_dark ? 0x0A84FF : 0x007AFF);
    case K::Quantifier:
    case K::Anchor:
    case K::Alternation: return t.colors.warning;
    case K::Wildcard: return framework::rgb(t.is_dark ? 0x66D4CF : 0x00C7BE);
    case K::Escape: return t.colors.danger;
  }
  return {};
}

TEST(RegexHighlight, EveryTokenKindTakesItsColourInBothAppearances) {
  std::vector<bool> kinds_seen(7, false);
  for (bool dark : {false, true}) {
    const auto theme = theme::Theme::for_appearance(dark);
    for (const auto& c : kCases) {
      const auto spans = regex_highlights(c.pattern, theme);
      ASSERT_EQ(spans.size(), c.pieces.size()) << c.pattern;
      for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto& s = spans[i];
        EXPECT_EQ(c.pattern.substr(s.range.start, s.range.len()), c.pieces[i].text) << c.pattern << " #" << i;
        EXPECT_EQ(s.color, expected_color(c.pieces[i].kind, theme))
            << c.pattern << " #" << i << " dark " << dark;
        if (i > 0) {
          EXPECT_LE(spans[i - 1].range.end, s.range.start) << c.pattern;
        }
        kinds_seen[static_cast<std::size_t>(c.pieces[i].kind)] = true;
      }
    }
  }
  for (std::size_t k = 0; k < kinds_seen.size(); ++k)
    EXPECT_TRUE(kinds_seen[k]) << "kind " << k << " untested";
  // The two appearances differ where the palette does.
  EXPECT_NE(regex_token_color(K::Group, theme::Theme::for_appearance(true)),
            regex_token_color(K::Group, theme::Theme::for_appearance(false)));
}

TEST(RegexHighlight, EscapesEndAfterOneWholeCharacter) {
  struct EndCase {
    std::string pattern;
    std::size_t backslash, end;
  };
  const EndCase cases[] = {
      {"\\", 0, 1},      {"a\\", 1, 2}, {"\\d", 0, 2},        {"\\é", 0, 3},
      {"\\€x", 0, 4},    {"\\😀", 0, 5}, {"\\\xF0\x9F", 0, 3},  // a cut sequence ends with the text
      {"\\\x80z", 0, 2},                                       // a stray continuation byte is one byte
  };
  for (const auto& c : cases) EXPECT_EQ(escape_end(c.pattern, c.backslash), c.end) << c.pattern;
}

TEST(RegexHighlight, ALongHostilePatternIsColouredInOnePass) {
  // Thousands of nested classes and escapes: linear work, every byte coloured once.
  std::string pattern;
  for (int i = 0; i < 20000; ++i) pattern += "[\\]";
  const auto spans = regex_highlights(pattern, theme::Theme::for_appearance(false));
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans.front().range.start, 0u);
  EXPECT_EQ(spans.back().range.end, pattern.size());
}

// The find field of a regular-expression entry: the highlighter installed on
// a real input, drawn in both appearances.
TEST(RegexHighlight, FieldsDrawTheColouredPieces) {
  using namespace framework;
  testing::InterfaceHarness h;
  h.app->set_global(theme::Theme::for_appearance(false));
  const std::vector<std::string> patterns = {R"(^(cat|dog)s?$)", R"(\d{2,3}?-[a-z\]]+)", R"(colou?r.\b)",
                                             R"([unclosed \w+)"};
  std::vector<Entity<ui::text_input::TextInput>> inputs;
  for (const auto& p : patterns) {
    auto input = h.app->new_entity<ui::text_input::TextInput>(ui::text_input::TextInput(*h.app));
    input.update(*h.app, [&](ui::text_input::TextInput& t, Context<ui::text_input::TextInput>& cx) {
      t.set_text(p, cx);
      t.set_highlighter(ui::text_input::Highlighter(regex_highlights), cx);
    });
    inputs.push_back(input);
  }
  auto root = [&](Window& w, App& app) -> AnyElement {
    auto column = div().size_full().p(px(16)).flex_col().gap(px(12)).bg(
        theme::ActiveTheme::theme(app).colors.background);
    for (std::size_t i = 0; i < inputs.size(); ++i)
      std::move(column).child(
          ui::text_field::TextField{inputs[i], ElementId("pattern", i), true, false}.render(w, app));
    return AnyElement(std::move(column));
  };
  auto& w = h.open({420, 200}, root);
  // Escapes (red) and groups (blue) reach the pixels of the field.
  const QImage image = h.image(w);
  int red = 0, blue = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 110 && c.blue() < 100) ++red;
      if (c.blue() > 180 && c.red() < 100 && c.green() < 180) ++blue;
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(blue, 8);
  EXPECT_EQ(h.gallery("regex_highlight-patterns", {420, 200}, root).size(), 4u);
}

}  // namespace
}  // namespace tavrin::features::dictionary
