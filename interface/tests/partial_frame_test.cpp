// A frame presents only the device pixels whose paint changed: painting
// that part over the frame before gives the same image as painting the
// whole window, and the part is small when little changed.
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <string>

#include "interface/framework/scene_raster.h"
#include "testing/interface_harness.h"

namespace tavrin::framework {
namespace {

// Rows that light up under the pointer, over a card with a shadow.
AnyElement rows(Window&, App&) {
  auto list = div().id("list").flex_col().gap(px(4)).p(px(12)).bg(Hsla{220, 0.2f, 0.96f, 1}).rounded(px(10));
  for (int i = 0; i < 12; ++i)
    list.add_child(div()
                       .id(ElementId("row", static_cast<std::uint64_t>(i)))
                       .h(px(28))
                       .p_x(px(8))
                       .rounded(px(6))
                       .hover([](Style& s) {
                         s.background = Fill::solid(Hsla{210, 0.8f, 0.5f, 0.3f});
                       })
                       .child(text("Row " + std::to_string(i) + " of the list")));
  return div().size_full().p(px(20)).child(
      div().shadow({BoxShadow{Hsla{0, 0, 0, 0.25f}, {0, 4}, 12, 0}}).rounded(px(10)).child(std::move(list)));
}

QImage whole(const Window& w) {
  QImage image(static_cast<int>(w.viewport_size().width * w.scale_factor()),
               static_cast<int>(w.viewport_size().height * w.scale_factor()),
               QImage::Format_ARGB32_Premultiplied);
  paint_area(w.scene(), image, {0, 0, image.width(), image.height()}, w.scale_factor(), false);
  return image;
}

TEST(PartialFrame, PaintingWhatChangedOverTheLastFrameEqualsARepaint) {
  testing::InterfaceHarness h;
  struct Case {
    const char* name;
    float scale;
    std::function<void(Window&)> change;
  };
  auto row_centre = [](Window& w, std::uint64_t i) {
    return w.bounds_of({"list", ElementId("row", i)}).value_or(Bounds{}).center();
  };
  const Case cases[] = {
      {"pointer onto a row", 1,
       [&](Window& w) {
         w.dispatch_mouse_move({row_centre(w, 3), {}, {}});
       }},
      {"pointer onto a row at scale 2", 2,
       [&](Window& w) {
         w.dispatch_mouse_move({row_centre(w, 5), {}, {}});
       }},
      {"pointer to the next row", 1,
       [&](Window& w) {
         w.dispatch_mouse_move({row_centre(w, 3), {}, {}});
         w.draw();
         w.dispatch_mouse_move({row_centre(w, 4), {}, {}});
       }},
  };
  for (const auto& c : cases) {
    Window& w = h.open({420, 520}, rows, false, c.scale);
    w.draw();
    (void)w.take_damage();
    const QImage before = whole(w);
    c.change(w);
    w.draw();
    const auto changed = w.take_damage();
    ASSERT_TRUE(changed) << c.name;
    const double share =
        double(changed->width) * changed->height / (double(before.width()) * before.height());
    EXPECT_GT(share, 0) << c.name;
    EXPECT_LT(share, 0.2) << c.name;
    QImage partial = before;
    paint_area(w.scene(), partial, *changed, w.scale_factor(), false);
    const QImage repaint = whole(w);
    EXPECT_NE(repaint, before) << c.name;
    EXPECT_EQ(partial, repaint) << c.name;
    // Nothing changed: nothing to present.
    w.refresh();
    w.draw();
    EXPECT_FALSE(w.take_damage()) << c.name;
    h.app->close_window(w);
  }
}

TEST(PartialFrame, AResizeOrAScaleChangeRepaintsTheWholeWindow) {
  testing::InterfaceHarness h;
  Window& w = h.open({420, 520}, rows);
  w.draw();
  (void)w.take_damage();
  for (auto [size, scale] : {std::pair{Size{400, 500}, 1.f}, std::pair{Size{400, 500}, 2.f}}) {
    w.resize(size, scale);
    w.draw();
    const auto changed = w.take_damage();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->width, static_cast<int>(size.width * scale));
    EXPECT_EQ(changed->height, static_cast<int>(size.height * scale));
  }
}

}  // namespace
}  // namespace tavrin::framework
