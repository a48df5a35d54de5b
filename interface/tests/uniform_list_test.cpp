/*
 * Tests a list that builds only the rows in view, and the clipping of children outside a scrolling
 * parent. The list tests open a headless window through a shared fixture whose row callback logs
 * the ranges it is asked for and the rows clicked. A scroll handle kept outside the render
 * callback carries the position from frame to frame. Scroll requests and wheel events are followed
 * by a draw before positions are read, since layout happens there. The last two tests use a plain
 * scrolling column instead, and check what is painted and where keys go.
 */
#include "interface/framework/uniform_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/interface_harness.h"

namespace tavrin::framework {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

class UniformListTest : public ::testing::Test {
 protected:
  // A list of `count` rows 20 px high in a 200 x `height` window; records the ranges it builds.
  Window& open(std::size_t count, float height = 200, std::function<UniformList(UniformList&&)> dress = {}) {
    // The callback runs again on later draws, after open() has returned, so count and dress are
    // captured by copy. The logs and the handle are reached through this and outlive a single
    // frame.
    return h.open({200, height}, [=, this](Window&, App&) -> AnyElement {
      auto list = uniform_list("list", count,
                               [this](std::size_t first, std::size_t end, Window&, App&) {
                                 // Logged on entry, so the one-row call that measures the height
                                 // shows up next to the calls for visible rows. Ranges are
                                 // half-open: {0, 10} means rows 0 to 9.
                                 built.emplace_back(first, end);
                                 std::vector<AnyElement> rows;
                                 for (auto i = first; i < end; ++i)
                                   rows.push_back(div()
                                                      .id(static_cast<int>(i))
                                                      .h(px(20))
                                                      .on_click([this, i](const ClickEvent&, Window&, App&) {
                                                        clicked.push_back(i);
                                                      }));
                                 return rows;
                               })
                      .size_full()
                      .track_scroll(handle);
      // An empty dress leaves the list plain; otherwise it takes the list by move and must return
      // it.
      if (dress) list = dress(std::move(list));
      return list;
    });
  }
  // Gives nullopt for a row that was not laid out in the last frame, so callers check that before
  // dereferencing.
  std::optional<Bounds> row(Window& w, int i) { return w.bounds_of("root/s:list/#" + std::to_string(i)); }

  testing::InterfaceHarness h;
  UniformListScrollHandle handle;
  Ranges built;
  std::vector<std::size_t> clicked;
};

TEST_F(UniformListTest, BuildsOnlyTheRowsInViewAndMeasuresTheFirstOnce) {
  auto& w = open(10'000);
  // Row 0 is built alone to learn the 20 px height, then 200 / 20 = 10 rows fill the view.
  EXPECT_EQ(built, (Ranges{{0, 1}, {0, 10}}));
  EXPECT_EQ(handle.row_height(), 20);
  EXPECT_EQ(handle.scroll_handle().max_offset().y, 10'000 * 20 - 200);
  EXPECT_EQ(*row(w, 9), (Bounds{{0, 180}, {200, 20}}));
  EXPECT_FALSE(row(w, 10));
  built.clear();
  w.draw();
  EXPECT_EQ(built, (Ranges{{0, 10}}));  // measured already
  w.resize({150, 200}, 1);
  w.draw();
  EXPECT_EQ(built, (Ranges{{0, 10}, {0, 1}, {0, 10}}));  // a new width is measured again
}

// A header above the rows scrolls with them; its deferred part is laid out.
TEST_F(UniformListTest, AHeaderScrollsWithTheRows) {
  auto& w = open(100, 200, [](UniformList&& l) {
    return std::move(l).header(
        div().id("header").h(px(50)).child(deferred(div().id("floating").w(px(30)).h(px(40)))));
  });
  EXPECT_EQ(*w.bounds_of("root/s:list/s:header"), (Bounds{{0, 0}, {200, 50}}));
  EXPECT_EQ(w.bounds_of("root/s:list/s:header/s:floating")->size, (Size{30, 40}));
  EXPECT_EQ(*row(w, 0), (Bounds{{0, 50}, {200, 20}}));
  // The header leaves 150 px for rows; 150 / 20 = 7.5, so the half-visible eighth row counts.
  EXPECT_EQ(handle.visible_range(), (std::pair<std::size_t, std::size_t>{0, 8}));
  EXPECT_EQ(handle.rows_top(), 50);
  EXPECT_EQ(handle.scroll_handle().max_offset().y, 50 + 100 * 20 - 200);
  handle.scroll_handle().set_offset({0, 70});
  w.draw();
  EXPECT_EQ(w.bounds_of("root/s:list/s:header")->top(), -70);
  // At offset 70 the rows start at 50 - 70 = -20. Row 0 ends exactly at the top edge and is left
  // out, and 220 / 20 gives the end, 11.
  EXPECT_EQ(handle.visible_range(), (std::pair<std::size_t, std::size_t>{1, 11}));
  EXPECT_EQ(*row(w, 1), (Bounds{{0, 0}, {200, 20}}));
  // Back to the top, and to a row below the header.
  handle.scroll_to_top();
  w.draw();
  EXPECT_EQ(handle.scroll_handle().offset().y, 0);
  handle.scroll_to_item(20, ScrollStrategy::Top);
  w.draw();
  EXPECT_EQ(handle.scroll_handle().offset().y, 50 + 20 * 20);
  EXPECT_EQ(row(w, 20)->top(), 0);
}

TEST_F(UniformListTest, ScrollsByWheelAndToItems) {
  auto& w = open(10'000);
  struct Step {
    std::function<void()> act;
    float offset;
    std::pair<std::size_t, std::size_t> visible;
  };
  // The steps build on each other: each starts from the offset the previous one left, so their
  // order matters. A negative wheel delta raises the offset. At 45 the view covers 45 to 245, so
  // rows 2 to 12 show. Centering row 100 puts its middle, 2010, at half the height: 2010 - 100 =
  // 1910.
  const Step steps[] = {
      {[&] {
         w.dispatch_scroll_wheel({{50, 50}, {0, -45}, false, {}});
       },
       45,
       {2, 13}},
      {[&] { handle.scroll_to_item(5000, ScrollStrategy::Top); }, 100'000, {5000, 5010}},
      {[&] { handle.scroll_to_item(5005); }, 100'000, {5000, 5010}},  // in view already
      {[&] { handle.scroll_to_item(4990); }, 99'800, {4990, 5000}},   // nearest edge: the top
      {[&] { handle.scroll_to_item(5020); }, 100'220, {5011, 5021}},  // nearest edge: the bottom
      {[&] { handle.scroll_to_item(100, ScrollStrategy::Center); }, 1910, {95, 106}},
      {[&] { handle.scroll_to_item(9999, ScrollStrategy::Top); }, 199'800, {9990, 10'000}},  // clamped
      {[&] {
         w.dispatch_scroll_wheel({{50, 50}, {0, 1e7f}, false, {}});
       },
       0,
       {0, 10}},
  };
  for (const auto& s : steps) {
    s.act();
    w.draw();
    EXPECT_EQ(handle.scroll_handle().offset().y, s.offset);
    EXPECT_EQ(handle.visible_range(), s.visible) << s.offset;
  }
  // The last step left the offset at 0, where row 3 is already in view, so this request must not
  // move the list.
  handle.scroll_to_item(3);
  w.draw();
  w.dispatch_scroll_wheel({{50, 50}, {0, -2}, true, {}});  // two lines
  w.draw();
  EXPECT_EQ(handle.scroll_handle().offset().y, 2 * kScrollLinePx);
  EXPECT_EQ(row(w, 3)->origin.y, 60 - 2 * kScrollLinePx);
}

TEST_F(UniformListTest, PaddingSurroundsTheRows) {
  auto& w = open(100, 200, [](UniformList&& l) { return std::move(l).p_y(px(5)).p_x(px(10)); });
  EXPECT_EQ(*row(w, 0), (Bounds{{10, 5}, {180, 20}}));
  EXPECT_EQ(handle.scroll_handle().max_offset().y, 5 + 100 * 20 + 5 - 200);
  handle.scroll_to_item(99);
  w.draw();
  EXPECT_EQ(row(w, 99)->bottom(), 195);  // the bottom padding stays below the last row
}

TEST_F(UniformListTest, RowsTakeClicksWithFramesInBetween) {
  auto& w = open(1000);
  handle.scroll_to_item(500, ScrollStrategy::Top);
  w.draw();
  w.dispatch_mouse_down({MouseButton::Left, {20, 30}, {}, 1});
  // This draw rebuilds the rows between press and release, so the click has to be matched by row
  // id, not by element object. With row 500 at the top, y 30 and y 35 both fall in row 501.
  w.draw();
  w.dispatch_mouse_up({MouseButton::Left, {25, 35}, {}, 1});
  EXPECT_EQ(clicked, (std::vector<std::size_t>{501}));
}

TEST_F(UniformListTest, AnEmptyListBuildsNothing) {
  auto& w = open(0);
  // Not even the measuring call is made, as there is no row 0 to build.
  EXPECT_TRUE(built.empty());
  EXPECT_EQ(handle.scroll_handle().max_offset().y, 0);
  EXPECT_EQ(handle.visible_range(), (std::pair<std::size_t, std::size_t>{0, 0}));
  (void)w;
}

TEST(ContentMask, ChildrenOutsideAClippingParentAreNotPainted) {
  testing::InterfaceHarness h;
  auto& w = h.open({100, 100}, [](Window&, App&) -> AnyElement {
    auto column = div().id("column").flex_col().size_full().overflow_y_scroll();
    // Without flex_shrink_0 the 1000 rows could shrink to fit the 100 px column, and the count of
    // ten would mean nothing.
    for (int i = 0; i < 1000; ++i) column.add_child(div().id(i).h(px(10)).flex_shrink_0().bg(black()));
    return column;
  });
  std::size_t quads = 0;
  for (const auto& p : w.scene().primitives()) quads += std::holds_alternative<QuadPrim>(p);
  EXPECT_EQ(quads, 10u);
  EXPECT_TRUE(w.bounds_of("root/s:column/#9"));
  EXPECT_FALSE(w.bounds_of("root/s:column/#10"));
  // Scrolled by half a row, the row cut at the bottom is drawn too.
  w.dispatch_scroll_wheel({{50, 50}, {0, -5}, false, {}});
  w.draw();
  quads = 0;
  for (const auto& p : w.scene().primitives()) quads += std::holds_alternative<QuadPrim>(p);
  // At offset 5, rows 0 and 10 are each half visible: nine whole rows and two cut ones.
  EXPECT_EQ(quads, 11u);
}

TEST(ContentMask, AFocusedChildScrolledOutOfViewKeepsItsKeys) {
  testing::InterfaceHarness h;
  // Created outside the render callback, so the row rebuilt in every frame tracks the same focus.
  FocusHandle field = h.app->focus_handle();
  auto keys = std::make_shared<std::vector<std::string>>();
  auto& w = h.open({100, 100}, [=](Window&, App&) -> AnyElement {
    auto column = div().id("column").flex_col().size_full().overflow_y_scroll();
    for (int i = 0; i < 100; ++i) {
      auto row = div().id(i).h(px(10)).flex_shrink_0();
      if (i == 2)
        std::move(row).track_focus(field).on_key_down(
            [keys](const KeyDownEvent& e, Window&, App&) { keys->push_back(e.keystroke.key); });
      column.add_child(std::move(row));
    }
    return column;
  });
  field.focus(w);
  w.draw();
  w.dispatch_scroll_wheel({{50, 50}, {0, -500}, false, {}});
  w.draw();
  // Row 2 spans 20 to 30 and is far above the view at offset 500. The second draw checks that its
  // key handler lasts beyond the first frame out of view.
  w.draw();
  // The return value is false even though the handler runs, so delivery is checked through keys.
  EXPECT_FALSE(w.dispatch_key_down({*Keystroke::parse("x"), false}));
  EXPECT_EQ(*keys, (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace tavrin::framework
