/*
 * Checks the flexbox-like LayoutEngine against hand-worked numbers. A tree is built from the
 * leaves up, because add() takes the ids of the children; compute() then lays it out in an
 * available size, and the bounds are read back by id. Two tables drive the bulk of it: one lists
 * flat containers as plain styles, the other builds nested trees through a function in order to
 * test automatic minimum sizes. The plain tests after them cover measured text, nested auto
 * heights, repeated computing and the content size used for scrolling. Small style builders keep
 * the entries short.
 */
#include "interface/framework/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace tavrin::framework {
namespace {

Style flex_row() {
  Style s;
  s.display = Display::Flex;
  return s;
}
Style flex_col() {
  Style s = flex_row();
  s.flex_direction = FlexDirection::Column;
  return s;
}
Style sized(float w, float h) {
  Style s;
  s.width = px(w);
  s.height = px(h);
  return s;
}

// A text-like leaf: words of a fixed width that wrap at the width it gets.
MeasureFn words(int count, float word_w, float line_h) {
  // The lambda copies its three numbers, so it stays valid after words() returns and can be called
  // again at other widths. A known width decides the wrapping before the available one does.
  return [=](const MeasureInput& in) {
    float limit = in.known_width.value_or(in.available_width);
    // The 0.01 keeps a width that is a hair under a whole number of words from losing one. At
    // least one word goes on a line even when it doesn't fit, which also keeps the next line from
    // dividing by zero.
    int per_line = std::max(1, int(std::floor((limit + 0.01f) / word_w)));
    // Division rounded up: 4 words at 3 per line give (4 + 2) / 3 = 2 lines.
    int lines = (count + per_line - 1) / per_line;
    // The widest line, not the limit: 4 words of 25 in a width of 400 report 100.
    float w = std::min(count, per_line) * word_w;
    return Size{in.known_width.value_or(w), float(lines) * line_h};
  };
}

// One container and its direct children; expected[i] belongs to children[i]. The name labels
// failures and becomes the test's name.
struct Case {
  const char* name;
  Style root;
  std::vector<Style> children;
  Size available;
  std::vector<Bounds> expected;
};

class FlexTable : public ::testing::TestWithParam<Case> {};

TEST_P(FlexTable, PlacesChildren) {
  const Case& c = GetParam();
  LayoutEngine e;
  std::vector<LayoutId> kids;
  // Children are added first, since the root needs their ids. Their order here is the layout order
  // and the order of the expected bounds.
  for (const auto& s : c.children) kids.push_back(e.add(s, {}));
  auto root = e.add(c.root, kids);
  e.compute(root, c.available);
  // Stops the test before the loop could read past the end of the shorter expected list.
  ASSERT_EQ(kids.size(), c.expected.size());
  for (std::size_t i = 0; i < kids.size(); ++i) {
    auto b = e.bounds(kids[i]);
    EXPECT_NEAR(b.origin.x, c.expected[i].origin.x, 0.01) << c.name << " child " << i;
    EXPECT_NEAR(b.origin.y, c.expected[i].origin.y, 0.01) << c.name << " child " << i;
    EXPECT_NEAR(b.size.width, c.expected[i].size.width, 0.01) << c.name << " child " << i;
    EXPECT_NEAR(b.size.height, c.expected[i].size.height, 0.01) << c.name << " child " << i;
  }
}

// Takes the style by value, so f changes a copy and the result can be written inline in a table
// entry.
Style with(Style s, auto f) {
  f(s);
  return s;
}

// Bounds read {{x, y}, {width, height}}. Shrinking is the least obvious rule: widths 100 and 50 in
// 120 are 30 too wide, and with equal factors the loss follows the bases 2:1, giving 80 and 40.
// With a minimum of 90 the first stops there, and the second drops to 30 to absorb the rest.
const Case kCases[] = {
    {"row with fixed children and gap",
     with(flex_row(), [](Style& s) { s.column_gap = px(10); }),
     {sized(50, 20), sized(30, 40)},
     {200, 100},
     {{{0, 0}, {50, 20}}, {{60, 0}, {30, 40}}}},
    {"row stretches children without a height",
     flex_row(),
     {with(Style{}, [](Style& s) { s.width = px(40); }), sized(30, 40)},
     {200, 100},
     {{{0, 0}, {40, 100}}, {{40, 0}, {30, 40}}}},
    {"column with padding",
     with(flex_col(), [](Style& s) { s.padding = Edges<Length>::all(px(8)); }),
     {with(Style{}, [](Style& s) { s.height = px(20); }), sized(30, 10)},
     {200, 100},
     {{{8, 8}, {184, 20}}, {{8, 28}, {30, 10}}}},
    {"grow shares the free space by factor",
     flex_row(),
     {with(sized(20, 10), [](Style& s) { s.flex_grow = 1; }),
      with(sized(20, 10), [](Style& s) { s.flex_grow = 3; })},
     {120, 10},
     {{{0, 0}, {40, 10}}, {{40, 0}, {80, 10}}}},
    {"grow from a zero basis is equal",
     flex_row(),
     {with(sized(70, 10),
           [](Style& s) {
             // The zero basis replaces the widths 70 and 10 as the starting size, so all 100 are
             // free and split 50 and 50. Starting from the widths, only 20 would be free and the
             // result would be 80 and 20.
             s.flex_grow = 1;
             s.flex_basis = px(0);
           }),
      with(sized(10, 10),
           [](Style& s) {
             s.flex_grow = 1;
             s.flex_basis = px(0);
           })},
     {100, 10},
     {{{0, 0}, {50, 10}}, {{50, 0}, {50, 10}}}},
    {"shrink weighs by basis",
     flex_row(),
     {sized(100, 10), sized(50, 10)},
     {120, 10},
     {{{0, 0}, {80, 10}}, {{80, 0}, {40, 10}}}},
    {"no shrink keeps the size and overflows",
     flex_row(),
     {with(sized(100, 10), [](Style& s) { s.flex_shrink = 0; }), sized(50, 10)},
     {120, 10},
     {{{0, 0}, {100, 10}}, {{100, 0}, {20, 10}}}},
    {"min width stops the shrinking",
     flex_row(),
     {with(sized(100, 10), [](Style& s) { s.min_width = px(90); }), sized(50, 10)},
     {120, 10},
     {{{0, 0}, {90, 10}}, {{90, 0}, {30, 10}}}},
    {"max width caps the growth and the rest goes to the others",
     flex_row(),
     {with(sized(0, 10),
           [](Style& s) {
             s.flex_grow = 1;
             // An equal split would give 50 each. The first is held at 30, and the 20 it can't
             // take goes to the second, which ends at 70.
             s.max_width = px(30);
           }),
      with(sized(0, 10), [](Style& s) { s.flex_grow = 1; })},
     {100, 10},
     {{{0, 0}, {30, 10}}, {{30, 0}, {70, 10}}}},
    {"percent sizes of the content box",
     with(flex_row(), [](Style& s) { s.padding = Edges<Length>::all(px(10)); }),
     {with(Style{},
           [](Style& s) {
             // Both resolve against the content box: 220 x 120 less 10 of padding on each side is
             // 200 x 100. Half the width is 100 and a quarter of the height is 25; percent()
             // counts in hundredths, relative() takes the fraction itself.
             s.width = percent(50);
             s.height = relative(0.25f);
           })},
     {220, 120},
     {{{10, 10}, {100, 25}}}},
    {"rems follow the rem size",
     flex_row(),
     {with(Style{},
           [](Style& s) {
             // No rem size is set here, so the engine's initial one applies: 2 rems are 32 and
             // half a rem is 8, which makes a rem 16.
             s.width = rems(2);
             s.height = rems(0.5f);
           })},
     {200, 100},
     {{{0, 0}, {32, 8}}}},
    {"justify center and align center",
     with(flex_row(),
          [](Style& s) {
            // The row has 100 - 40 = 60 to spare, so the first child starts at 30. Across, each
            // child is centred by itself: (50 - 10) / 2 = 20 and (50 - 30) / 2 = 10.
            s.justify_content = Justify::Center;
            s.align_items = Align::Center;
          }),
     {sized(20, 10), sized(20, 30)},
     {100, 50},
     {{{30, 20}, {20, 10}}, {{50, 10}, {20, 30}}}},
    {"space between",
     with(flex_row(),
          [](Style& s) {
            // The free 70 is split into the two gaps between three children, 35 each, so they
            // start at 0, 45 and 90.
            s.justify_content = Justify::SpaceBetween;
            s.align_items = Align::Start;
          }),
     {sized(10, 10), sized(10, 10), sized(10, 10)},
     {100, 50},
     {{{0, 0}, {10, 10}}, {{45, 0}, {10, 10}}, {{90, 0}, {10, 10}}}},
    {"wrap breaks lines and gaps apply between them",
     with(flex_row(),
          [](Style& s) {
            // Two children and one gap take 85 of the 90; a third would need 130 and moves to a
            // new line. That line starts below the tallest child of the first plus the row gap, 12
            // + 4 = 16, although the container is 100 high.
            s.flex_wrap = FlexWrap::Wrap;
            s.column_gap = px(5);
            s.row_gap = px(4);
            s.align_items = Align::Start;
          }),
     {sized(40, 10), sized(40, 12), sized(40, 10)},
     {90, 100},
     {{{0, 0}, {40, 10}}, {{45, 0}, {40, 12}}, {{0, 16}, {40, 10}}}},
    {"margins separate and shrink the stretch",
     flex_col(),
     {with(Style{},
           [](Style& s) {
             // The stretched width is what the margins leave, 100 - 5 - 5 = 90. The next child
             // starts after the top margin, the height and the bottom margin: 5 + 10 + 5 = 20.
             s.height = px(10);
             s.margin = Edges<Length>::all(px(5));
           }),
      sized(10, 10)},
     {100, 100},
     {{{5, 5}, {90, 10}}, {{0, 20}, {10, 10}}}},
    {"absolute insets against the padding box",
     with(flex_row(),
          [](Style& s) {
            // Inside the 2 px border the padding box spans 2 to 102 across and 2 to 62 down.
            // Absolute children are placed against it and ignore the padding; the in-flow child
            // starts at 12, 12 as if it were alone.
            s.padding = Edges<Length>::all(px(10));
            s.border_widths = Edges<float>::all(2);
          }),
     {with(Style{},
           [](Style& s) {
             s.position = Position::Absolute;
             // The order is top, right, bottom, left. Opposite insets fix the size: x = 2 + 10 =
             // 12, width = 100 - 10 - 6 = 84, y = 2 + 4 = 6, height = 60 - 4 - 8 = 48.
             s.inset = {px(4), px(6), px(8), px(10)};
           }),
      with(sized(20, 20),
           [](Style& s) {
             s.position = Position::Absolute;
             // With its own size and only the far insets set, the child hangs from the bottom
             // right corner: 102 - 20 = 82 and 62 - 20 = 42.
             s.inset.right = px(0);
             s.inset.bottom = px(0);
           }),
      sized(30, 30)},
     {104, 64},
     {{{12, 6}, {84, 48}}, {{82, 42}, {20, 20}}, {{12, 12}, {30, 30}}}},
    {"hidden children take no space",
     flex_row(),
     {with(sized(30, 10), [](Style& s) { s.display = Display::None; }), sized(20, 10)},
     {100, 10},
     {{{0, 0}, {0, 0}}, {{0, 0}, {20, 10}}}},
    {"block stacks children and never shrinks them",
     Style{},
     {with(Style{}, [](Style& s) { s.height = px(80); }), with(Style{}, [](Style& s) { s.height = px(80); })},
     {50, 100},
     {{{0, 0}, {50, 80}}, {{0, 80}, {50, 80}}}},
};

INSTANTIATE_TEST_SUITE_P(Layout, FlexTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  // GoogleTest accepts only letters, digits and underscores in parameter names, so spaces become
  // underscores. Case names must stay distinct after this. The cast is needed because isalnum is
  // undefined for negative char values.
  for (auto& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Trees whose items have the automatic minimum size: min(specified size,
// content size) while their overflow is visible, 0 otherwise.
struct MinCase {
  const char* name;
  // Adds the tree; returns the root and the items to check.
  std::function<std::pair<LayoutId, std::vector<LayoutId>>(LayoutEngine&)> build;
  Size available;
  std::vector<Bounds> expected;  // in root coordinates
  std::optional<Size> content;   // of the root, for scrolling
};

// A card: a column holding one box of `content` height, sized by its style.
LayoutId card(LayoutEngine& e, float content, Style style = flex_col()) {
  return e.add(style, {e.add(sized(10, content), {})});
}
// The fixed height is what makes room scarce for the cards, so that their minimum sizes decide the
// result.
Style scroll_column(float height) {
  Style s = flex_col();
  s.height = px(height);
  s.overflow_y = Overflow::Scroll;
  return s;
}

const MinCase kMinCases[] = {
    {"content sized cards in a scrolling column overflow and scroll",
     [](LayoutEngine& e) {
       // The cards need 168 of the 100, but with no height of their own their minimum is the
       // content, 56, so none shrinks.
       std::vector<LayoutId> cards{card(e, 56), card(e, 56), card(e, 56)};
       return std::pair{e.add(scroll_column(100), cards), cards};
     },
     {80, 400},
     {{{0, 0}, {80, 56}}, {{0, 56}, {80, 56}}, {{0, 112}, {80, 56}}},
     Size{80, 168}},
    {"explicit sizes hold below the content",
     [](LayoutEngine& e) {
       // The minimum is min(20, 56) = 20, and two cards fill only 40 of the 100. The 56 px box
       // inside doesn't push its card open.
       Style twenty = flex_col();
       twenty.height = px(20);
       std::vector<LayoutId> cards{card(e, 56, twenty), card(e, 56, twenty)};
       return std::pair{e.add(scroll_column(100), cards), cards};
     },
     {80, 400},
     {{{0, 0}, {80, 20}}, {{0, 20}, {80, 20}}},
     std::nullopt},
    {"explicit sizes above the content shrink down to the content",
     [](LayoutEngine& e) {
       // The cards are 150 in 120, with minimums 10, 45 and 50. An equal loss would leave 40 each;
       // the last two are held at their minimums, so the first gets 120 - 95 = 25.
       Style fifty = flex_col();
       fifty.height = px(50);
       std::vector<LayoutId> cards{card(e, 10, fifty), card(e, 45, fifty), card(e, 60, fifty)};
       return std::pair{e.add(scroll_column(120), cards), cards};
     },
     {80, 400},
     // The first shrinks to its share, the second stops at its content,
     // the third at its specified size.
     {{{0, 0}, {80, 25}}, {{0, 25}, {80, 45}}, {{0, 70}, {80, 50}}},
     Size{80, 120}},
    {"an explicit minimum of zero lets cards be squeezed",
     [](LayoutEngine& e) {
       Style squeezable = flex_col();
       // Replaces the automatic minimum of 56, so 112 is squeezed into 100, 50 each. The box
       // inside is empty, so its own minimum is 0 and it shrinks along.
       squeezable.min_height = px(0);
       std::vector<LayoutId> cards{card(e, 56, squeezable), card(e, 56, squeezable)};
       return std::pair{e.add(scroll_column(100), cards), cards};
     },
     {80, 400},
     {{{0, 0}, {80, 50}}, {{0, 50}, {80, 50}}},
     Size{80, 100}},
    {"nested content counts through every level",
     [](LayoutEngine& e) {
       auto inner = e.add(flex_col(), {card(e, 30), card(e, 40)});
       auto outer = e.add(flex_col(), {inner});
       return std::pair{e.add(scroll_column(50), {outer}), std::vector{outer, inner}};
     },
     {80, 400},
     {{{0, 0}, {80, 70}}, {{0, 0}, {80, 70}}},
     Size{80, 70}},
    {"hidden overflow may shrink to nothing",
     [](LayoutEngine& e) {
       // The items want 80 + 80 + 60 in 100. The visible one can't go below its content of 80 and
       // the last one doesn't shrink, so the clipped one gives up everything and the row still
       // overflows.
       Style hidden = flex_row();
       hidden.overflow_x = Overflow::Hidden;
       auto clipped = e.add(hidden, {e.add(sized(80, 10), {})});
       auto visible = e.add(flex_row(), {e.add(sized(80, 10), {})});
       auto fixed = e.add(with(sized(60, 10), [](Style& s) { s.flex_shrink = 0; }), {});
       Style row = flex_row();
       row.align_items = Align::Start;
       return std::pair{e.add(row, {clipped, visible, fixed}), std::vector{clipped, visible, fixed}};
     },
     {100, 10},
     {{{0, 0}, {0, 10}}, {{0, 0}, {80, 10}}, {{80, 0}, {60, 10}}},
     std::nullopt},
    {"a zero basis grows but never below its content",
     [](LayoutEngine& e) {
       // From a zero basis each would get 50. The first is raised to its content of 80, and the
       // empty one keeps the remaining 20.
       Style one = flex_row();
       one.flex_grow = 1;
       one.flex_shrink = 1;
       one.flex_basis = px(0);
       auto wide = e.add(one, {e.add(sized(80, 10), {})});
       auto empty = e.add(one, {});
       return std::pair{e.add(flex_row(), {wide, empty}), std::vector{wide, empty}};
     },
     {100, 10},
     {{{0, 0}, {80, 10}}, {{80, 0}, {20, 10}}},
     std::nullopt},
    {"text keeps its longest word",
     [](LayoutEngine& e) {
       // Four words of 30 want 120 but only 30 remains beside the fixed box, exactly one word. One
       // word per line gives four lines of 10, hence the height of 40.
       auto text = e.add_measured(Style{}, words(4, 30, 10));
       auto wrapper = e.add(flex_row(), {text});
       auto fixed = e.add(with(sized(70, 10), [](Style& s) { s.flex_shrink = 0; }), {});
       Style row = flex_row();
       // Without this the wrapper would be stretched to the row's height of 100 instead of keeping
       // the text's 40.
       row.align_items = Align::Start;
       return std::pair{e.add(row, {wrapper, fixed}), std::vector{wrapper, text, fixed}};
     },
     {100, 100},
     {{{0, 0}, {30, 40}}, {{0, 0}, {30, 40}}, {{30, 0}, {70, 10}}},
     std::nullopt},
};

class AutomaticMinimum : public ::testing::TestWithParam<MinCase> {};

TEST_P(AutomaticMinimum, FollowsCss) {
  const MinCase& c = GetParam();
  LayoutEngine e;
  auto [root, items] = c.build(e);
  e.compute(root, c.available);
  ASSERT_EQ(items.size(), c.expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items may sit at different depths, such as a text and its wrapper, so they are compared in
    // root coordinates.
    auto b = e.absolute_bounds(items[i]);
    EXPECT_NEAR(b.origin.x, c.expected[i].origin.x, 0.01) << c.name << " item " << i;
    EXPECT_NEAR(b.origin.y, c.expected[i].origin.y, 0.01) << c.name << " item " << i;
    EXPECT_NEAR(b.size.width, c.expected[i].size.width, 0.01) << c.name << " item " << i;
    EXPECT_NEAR(b.size.height, c.expected[i].size.height, 0.01) << c.name << " item " << i;
  }
  // Cases without a content size leave it unchecked.
  if (c.content) {
    EXPECT_EQ(e.content_size(root), *c.content) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Layout, AutomaticMinimum, ::testing::ValuesIn(kMinCases), [](const auto& info) {
  std::string n = info.param.name;
  for (auto& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(Layout, MeasuredTextWrapsAtTheWidthItGets) {
  struct Row {
    float width;
    float expected_height;
  };
  // Words of 25 fit four, two, one and again four to a line, so the heights are 20, 40, 80 and 20.
  for (auto row : {Row{100, 20}, Row{50, 40}, Row{25, 80}, Row{400, 20}}) {
    LayoutEngine e;
    auto text = e.add_measured(Style{}, words(4, 25, 20));
    Style col = flex_col();
    // Keeps the text at its measured width; stretching would make it as wide as the column.
    col.align_items = Align::Start;
    col.width = px(row.width);
    auto root = e.add(col, {text});
    e.compute(root, {1000, 1000});
    EXPECT_FLOAT_EQ(e.bounds(text).size.height, row.expected_height) << row.width;
    EXPECT_LE(e.bounds(text).size.width, std::max(row.width, 25.f));
  }
}

TEST(Layout, TextBesideAGrowingBoxKeepsItsWidthAndWrapsWhenShrunk) {
  LayoutEngine e;
  // On one line the text is 6 * 20 = 120 wide, which leaves 80 of 200 for the growing box.
  auto text = e.add_measured(Style{}, words(6, 20, 10));
  Style filler;
  filler.flex_grow = 1;
  auto fill = e.add(filler, {});
  auto root = e.add(flex_row(), {text, fill});
  e.compute(root, {200, 50});
  EXPECT_FLOAT_EQ(e.bounds(text).size.width, 120);
  EXPECT_FLOAT_EQ(e.bounds(fill).size.width, 80);

  // The same tree is computed again, so nothing from the first pass may linger. The filler starts
  // at 0 and has nothing to give, so the text takes the whole loss.
  e.compute(root, {60, 50});  // shrunk: the text wraps to three lines of two words
  EXPECT_FLOAT_EQ(e.bounds(text).size.width, 60);
  EXPECT_FLOAT_EQ(e.bounds(fill).size.width, 0);
}

TEST(Layout, AutoHeightContainerWrapsItsContentAndNests) {
  LayoutEngine e;
  auto a = e.add(sized(10, 15), {});
  auto b = e.add(sized(10, 25), {});
  Style inner = flex_col();
  inner.padding = Edges<Length>::all(px(5));
  inner.row_gap = px(3);
  auto mid = e.add(inner, {a, b});
  Style outer = flex_col();
  // Lets the inner column keep its content width, 10 plus 5 of padding on each side, instead of
  // filling 300.
  outer.align_items = Align::Start;
  auto root = e.add(outer, {mid});
  e.compute(root, {300, 300});
  // The height is 5 + 15 + 3 + 25 + 5 = 53. The second box starts at 5 + 15 + 3 = 23.
  EXPECT_EQ(e.bounds(mid).size, (Size{20, 53}));
  EXPECT_EQ(e.absolute_bounds(b), (Bounds{{5, 23}, {10, 25}}));
}

TEST(Layout, OverflowingContentIsMeasuredForScrolling) {
  LayoutEngine e;
  std::vector<LayoutId> rows;
  for (int i = 0; i < 5; ++i)
    rows.push_back(e.add(with(Style{},
                              [](Style& s) {
                                s.height = px(30);
                                // The rows are empty, so their automatic minimum is 0 and they
                                // would be squeezed into the list instead of overflowing.
                                s.flex_shrink = 0;
                              }),
                         {}));
  Style list = flex_col();
  list.height = px(100);
  list.overflow_y = Overflow::Scroll;
  list.padding = Edges<Length>::all(px(4));
  auto root = e.add(list, rows);
  e.compute(root, {80, 400});
  EXPECT_EQ(e.bounds(root).size, (Size{80, 100}));
  // Top padding plus four rows: 4 + 4 * 30 = 124. The content size adds the fifth row and the
  // bottom padding, 158, while the list itself stays at 100.
  EXPECT_FLOAT_EQ(e.bounds(rows[4]).origin.y, 124);
  EXPECT_EQ(e.content_size(root), (Size{80, 158}));
}

}  // namespace
}  // namespace tavrin::framework
