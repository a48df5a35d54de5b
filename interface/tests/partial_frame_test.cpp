// A frame presents only the device pixels whose paint changed: painting
// that part over the frame before gives the same image as painting the
// whole window, and the part is small when little changed.
// g++ 12 at -O3 takes a moved element id's variant for uninitialised here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QRegion>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/framework/scene_raster.h"
#include "interface/tests/frame_pixels.h"
#include "testing/interface_harness.h"

namespace tavrin::framework {
namespace {

// Rows that light up under the pointer, over a card with a shadow.
AnyElement rows(Window&, App&) {
  // Twelve rows of 28 with gaps of 4 and a padding of 12 make a list 404 high. With the outer
  // padding of 20 it ends at 424, inside the 520 high window, so no row is cut off.
  auto list = div().id("list").flex_col().gap(px(4)).p(px(12)).bg(Hsla{220, 0.2f, 0.96f, 1}).rounded(px(10));
  for (int i = 0; i < 12; ++i)
    list.add_child(div()
                       .id(ElementId("row", static_cast<std::uint64_t>(i)))
                       .h(px(28))
                       .p_x(px(8))
                       .rounded(px(6))
                       .hover([](Style& s) {
                         // The hover fill is translucent (alpha 0.3). Painting it straight over
                         // the frame before would blend it with pixels already there, so a partial
                         // paint has to lay down the card and the shadow beneath the row again
                         // before the fill.
                         s.background = Fill::solid(Hsla{210, 0.8f, 0.5f, 0.3f});
                       })
                       .child(text("Row " + std::to_string(i) + " of the list")));
  return div().size_full().p(px(20)).child(
      div().shadow({BoxShadow{Hsla{0, 0, 0, 0.25f}, {0, 4}, 12, 0}}).rounded(px(10)).child(std::move(list)));
}

QImage whole(const Window& w) { return testing::whole_frame(w); }

TEST(PartialFrame, PaintingWhatChangedOverTheLastFrameEqualsARepaint) {
  testing::InterfaceHarness h;
  struct Case {
    const char* name;
    float scale;
    std::function<void(Window&)> change;
  };
  // A row that is not found gives an empty Bounds, so the pointer goes to that rectangle's centre
  // instead of the code reading an empty optional. No row then lights up, and the check for damage
  // further down fails with the case's name.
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
         // Two moves with a draw between them and no take_damage. The picture taken before the
         // change has no row lit, so row 3 must end as it began there and row 4 must be inside the
         // reported rectangle.
         w.dispatch_mouse_move({row_centre(w, 3), {}, {}});
         w.draw();
         w.dispatch_mouse_move({row_centre(w, 4), {}, {}});
       }},
  };
  for (const auto& c : cases) {
    Window& w = h.open({420, 520}, rows, false, c.scale);
    // The first frame has the whole window to present. Drawing it and taking its damage here
    // leaves the later take_damage with what the case's change alone caused; otherwise the share
    // of the window measured below would be near 1.
    w.draw();
    (void)w.take_damage();
    const QImage before = whole(w);
    c.change(w);
    w.draw();
    const auto changed = w.take_damage();
    ASSERT_TRUE(changed) << c.name;
    // The product is taken in double, and the limit leaves room for two rows. At scale 1 a row is
    // at most 356 by 28, about 4.6% of 420 by 520; rows 3 and 4 with the gap between them are 60
    // high, about 9.8%. A repaint of the whole card would go past 20%.
    const double share =
        double(changed->width) * changed->height / (double(before.width()) * before.height());
    EXPECT_GT(share, 0) << c.name;
    EXPECT_LT(share, 0.2) << c.name;
    // QImage shares its pixels until one copy is written to, so painting into this copy leaves the
    // earlier picture intact for the comparison after it.
    QImage partial = before;
    paint_area(w.scene(), partial, *changed, w.scale_factor(), false);
    const QImage repaint = whole(w);
    // Guards the equality that follows: had the pointer changed no pixel, an untouched copy of the
    // old frame would pass as a correct partial paint.
    EXPECT_NE(repaint, before) << c.name;
    EXPECT_EQ(partial, repaint) << c.name;
    // Nothing changed: nothing to present.
    w.refresh();
    w.draw();
    EXPECT_FALSE(w.take_damage()) << c.name;
    h.app->close_window(w);
  }
}

// Dots that drift with the phase, in a layer under a faded group, a text
// and an opaque card; all of that over the layer drawn as one kept picture
// when `kept`.
AnyElement drifting(double phase, bool running, const std::string& card = "On the card", bool kept = false) {
  // The canvas has nothing to do in its first callback; its second hands the layer to the window.
  // The layer's painter gets its phase as an argument and must use that one, not the captured
  // starting phase, since the window calls it again for later phases without building the tree.
  auto layer =
      canvas([](Bounds, Window&, App&) {},
             [phase, running](Bounds b, Window& w, App&) {
               w.paint_layer(b, phase, running, [](Window& win, Bounds at, double p) {
                 win.paint_quad({at, Fill::solid(Hsla{90, 0.2f, 0.1f, 1}), Corners::all(12), {}, {}});
                 for (int i = 0; i < 40; ++i) {
                   // The dots stay inside the plate, which is 400 wide in a 440 window and 100
                   // high. The last one starts at 8 + 9.5 * 39 = 378.5 and ends at 383.5;
                   // vertically they span 20 to 65. A phase step of 0.25 shifts the sine by 0.75
                   // radians, enough for each frame to look different.
                   const float x = at.left() + 8 + 9.5f * float(i);
                   const float y = at.top() + 40 + 20 * float(std::sin(p * 3 + i * 0.4));
                   win.paint_quad({{{x, y}, {5, 5}},
                                   Fill::solid(Hsla{80, 0.4f, 0.3f + 0.015f * float(i), 0.8f}),
                                   Corners::all(2.5f),
                                   {},
                                   {}});
                 }
               });
             })
          .style([](Style& s) {
            s.position = Position::Absolute;
            s.inset = Edges<Length>::all(px(0));
          });
  // A faded group over the dots: two overlapping squares composited once.
  auto veil = div().absolute().inset(px(0)).opacity(0.4f);
  // The squares span 60 to 110 and 90 to 140, so they overlap from 90 to 110. Composited as a
  // group, the overlap has alpha (1 - 0.3 * 0.3) * 0.4 = 0.364; fading each square by itself would
  // give about 0.48. A layer frame that loses the grouping therefore shows up in the pixels.
  for (float left : {60.f, 90.f})
    veil.add_child(div().absolute().top(px(20)).left(px(left)).size(px(50)).bg(Hsla{200, 0.6f, 0.6f, 0.7f}));
  // Both forms hold the same children and must look the same; the flag changes how they are drawn,
  // not what. The layer is added to the plate before this element, so the veil, the text and the
  // card lie above the dots.
  auto over = kept ? div().absolute().inset(px(0)).kept_picture() : div().absolute().inset(px(0));
  return div()
      .size_full()
      .p(px(20))
      .flex_col()
      .gap(px(12))
      .child(text("Above the plate"))
      .child(
          div()
              .id("plate")
              .relative_pos()
              .h(px(100))
              .w_full()
              .child(std::move(layer))
              .child(std::move(over)
                         .child(std::move(veil))
                         .child(div().absolute().top(px(30)).left(px(30)).text_color(white()).child(
                             text("Over the dots")))
                         // An opaque card over the dots: its inside does not change.
                         .child(div()
                                    .absolute()
                                    .top(px(16))
                                    .left(px(220))
                                    .w(px(150))
                                    .h(px(64))
                                    .p(px(10))
                                    .rounded(px(8))
                                    .bg(Hsla{60, 0.1f, 0.05f, 1})
                                    .text_color(white())
                                    .child(text(card))
                                    .child(div().mt(px(6)).w(px(40)).h(px(8)).rounded(px(2)).bg(white())))));
}

// The running window is built once and then moves on by the clock alone. Each of its layer frames
// is painted into one long-lived image, so an error in any step is carried into the next and found
// there. The references are separate windows that stand still at the expected phase.
TEST(PartialFrame, ALayersOwnFramesEqualARepaintAndTouchOnlyTheLayer) {
  testing::InterfaceHarness h;
  for (float scale : {1.f, 2.f}) {
    Window& w = h.open(
        {440, 200}, [](Window&, App&) { return drifting(1.0, true); }, false, scale);
    // A newly opened window has its first frame to present, so take_damage is dereferenced without
    // a check. Taking it also clears the way for the steps below, whose damage must come from
    // layer frames alone.
    QImage shown = whole(w);
    w.paint_presented(shown, *w.take_damage(), scale, false);
    // The layer runs by itself: no build of the tree, only its pictures.
    EXPECT_FALSE(w.needs_draw()) << scale;
    ASSERT_TRUE(w.needs_layer_frame()) << scale;
    const auto frames = w.frame_count();
    const auto plate = w.bounds_of({"plate"});
    ASSERT_TRUE(plate) << scale;
    // The plate lies under a line of text, so its top may fall between device pixels.
    // toAlignedRect rounds outwards: a plate from 50.4 to 150.4 gives rows 50 up to, but not
    // including, 151. Rounding to the nearest pixel would leave out an edge row the plate partly
    // covers.
    const QRect on = QRectF(plate->left() * scale, plate->top() * scale, plate->size.width * scale,
                            plate->size.height * scale)
                         .toAlignedRect();
    // The first frame paints what lies under the layer, the next ones
    // start from it; each equals the same phase painted from nothing.
    for (int step = 1; step <= 3; ++step) {
      // A layer's phase runs in seconds, so 250 ms takes it from 1.0 to 1.25, then 1.5 and 1.75.
      // Quarters are exact in binary floating point, so the phase computed below for the reference
      // can match the layer's to the last bit, which an exact comparison of pixels needs.
      h.app->advance_clock(std::chrono::milliseconds(250));
      w.draw_layers();
      EXPECT_EQ(w.frame_count(), frames) << scale;
      EXPECT_EQ(w.layer_frame_count(), std::uint64_t(step)) << scale;
      const auto changed = w.take_damage();
      ASSERT_TRUE(changed) << scale;
      // The device pixels the plate touches, and no others.
      EXPECT_EQ(QRect(changed->x, changed->y, changed->width, changed->height), on) << scale;
      const QImage before = shown;
      w.paint_presented(shown, *changed, scale, false);
      EXPECT_NE(shown, before) << scale << " " << step;
      const double phase = 1.0 + 0.25 * step;
      // The reference does not run, so its phase stays the one it was built with even though both
      // windows share the application's clock. The phase is captured by value because the builder
      // is kept by the window and called after this statement.
      Window& fresh = h.open(
          {440, 200}, [phase](Window&, App&) { return drifting(phase, false); }, false, scale);
      EXPECT_FALSE(fresh.needs_layer_frame()) << scale;
      EXPECT_EQ(shown, whole(fresh)) << scale << " " << step;
      h.app->close_window(fresh);
    }
    // A full frame at an unchanged phase keeps the picture: nothing to present.
    Window& same = h.open(
        {440, 200}, [](Window&, App&) { return drifting(1.25, false); }, false, scale);
    (void)same.take_damage();
    same.refresh();
    same.draw();
    EXPECT_FALSE(same.take_damage()) << scale;
    for (Window* open : {&w, &same}) h.app->close_window(*open);
  }
}

// What lay under a layer's area before (here a colour no frame paints) is
// painted over wholly: its frames equal the same phase painted from nothing.
TEST(PartialFrame, ALayersFramePaintsAllOfItsArea) {
  testing::InterfaceHarness h;
  for (float scale : {1.f, 1.5f, 2.f}) {
    // The content over the dots is a kept picture here, unlike in the test before, so the frames
    // checked also have to put that picture back over pixels that were wiped.
    Window& w = h.open(
        {440, 200}, [](Window&, App&) { return drifting(1.0, true, "On the card", true); }, false, scale);
    QImage shown = whole(w);
    w.paint_presented(shown, *w.take_damage(), scale, false);
    for (int step = 1; step <= 3; ++step) {
      h.app->advance_clock(std::chrono::milliseconds(250));
      w.draw_layers();
      const auto changed = w.take_damage();
      ASSERT_TRUE(changed) << scale;
      const QRect area(changed->x, changed->y, changed->width, changed->height);
      // The fill comes before each paint, not once: otherwise the second step could pass on pixels
      // the first one had left. It also wipes what lies outside the damage, which is why only the
      // damaged area is compared afterwards.
      shown.fill(QColor(255, 0, 255));
      w.paint_presented(shown, *changed, scale, false);
      const double phase = 1.0 + 0.25 * step;
      Window& fresh = h.open(
          {440, 200}, [phase](Window&, App&) { return drifting(phase, false, "On the card", true); }, false,
          scale);
      EXPECT_EQ(shown.copy(area), whole(fresh).copy(area)) << scale << " " << step;
      h.app->close_window(fresh);
    }
    h.app->close_window(w);
  }
}

// The base a layer's picture starts with, changed between its frames.
struct Base {
  Hsla color{90, 0.2f, 0.1f, 1};
  float radius = 12;
  float inset = 0;
};

// The painter holds a shared pointer and reads the base anew each time it runs. A test can
// therefore alter the values behind the pointer and have the next layer frame use them, with no
// rebuild of the tree.
AnyElement drifting_on(std::shared_ptr<const Base> base, double phase, bool running) {
  auto layer = canvas([](Bounds, Window&, App&) {},
                      [base, phase, running](Bounds b, Window& w, App&) {
                        w.paint_layer(b, phase, running, [base](Window& win, Bounds at, double p) {
                          // The inset moves each side inwards, so the size shrinks by twice as
                          // much: 3.5 turns a box of 400 by 100 into one of 393 by 93. The dots
                          // are placed from the layer's own bounds and do not move with it.
                          const float in = base->inset;
                          win.paint_quad({{{at.left() + in, at.top() + in},
                                           {at.size.width - 2 * in, at.size.height - 2 * in}},
                                          Fill::solid(base->color),
                                          Corners::all(base->radius),
                                          {},
                                          {}});
                          for (int i = 0; i < 40; ++i)
                            win.paint_quad({{{at.left() + 8 + 9.5f * float(i),
                                              at.top() + 40 + 20 * float(std::sin(p * 3 + i * 0.4))},
                                             {5, 5}},
                                            Fill::solid(Hsla{80, 0.4f, 0.6f, 0.8f}),
                                            Corners::all(2.5f),
                                            {},
                                            {}});
                        });
                      })
                   .style([](Style& s) {
                     s.position = Position::Absolute;
                     s.inset = Edges<Length>::all(px(0));
                   });
  return div().size_full().p(px(20)).child(
      div().id("plate").relative_pos().h(px(100)).w_full().child(std::move(layer)));
}

// A layer's frames follow a change of its opaque base: after its colour,
// corners or box change, or it turns translucent and back, each frame
// still equals the same phase painted from nothing.
TEST(PartialFrame, ALayersFramesFollowAChangeOfItsBase) {
  testing::InterfaceHarness h;
  struct Case {
    const char* name;
    std::function<void(Base&)> change;
  };
  const Case cases[] = {
      {"unchanged", [](Base&) {}},
      {"colour",
       [](Base& b) {
         b.color = Hsla{20, 0.5f, 0.2f, 1};
       }},
      {"corners", [](Base& b) { b.radius = 4; }},
      {"box", [](Base& b) { b.inset = 3.5f; }},
      {"translucent", [](Base& b) { b.color.a = 0.6f; }},
  };
  for (float scale : {1.f, 1.5f, 2.f})
    for (const auto& c : cases) {
      // The window sees this object as const while the test keeps the writable pointer. The object
      // has to stay the same one for the whole case: a new one assigned to this variable would not
      // reach the painter, which holds the first.
      auto base = std::make_shared<Base>();
      Window& w = h.open(
          {440, 160}, [base](Window&, App&) { return drifting_on(base, 1.0, true); }, false, scale);
      QImage shown = whole(w);
      w.paint_presented(shown, *w.take_damage(), scale, false);
      ASSERT_TRUE(w.needs_layer_frame()) << scale << " " << c.name;
      // Before the change, after it, and back to where it began.
      for (int step = 1; step <= 3; ++step) {
        // No refresh goes with the change, so the layer frame itself has to notice it. With the
        // inset, a band 3.5 wide that the base used to cover shows what lies beneath. With alpha
        // 0.6, painting over the last frame would let its old dots show through, so the area must
        // be painted again from below the base.
        if (step == 2) c.change(*base);
        // Writes the default values into the shared object rather than replacing it. This step
        // checks the way back: whatever was kept for the changed base must not be used for the
        // first one again.
        if (step == 3) *base = Base{};
        h.app->advance_clock(std::chrono::milliseconds(250));
        w.draw_layers();
        const auto changed = w.take_damage();
        ASSERT_TRUE(changed) << scale << " " << c.name;
        w.paint_presented(shown, *changed, scale, false);
        const double phase = 1.0 + 0.25 * step;
        // A snapshot of the values at this step, held by a pointer of its own, so the reference is
        // built from the current base and shares no object with the running window.
        auto now = std::make_shared<const Base>(*base);
        Window& fresh = h.open(
            {440, 160}, [now, phase](Window&, App&) { return drifting_on(now, phase, false); }, false, scale);
        EXPECT_EQ(shown, whole(fresh)) << scale << " " << c.name << " " << step;
        h.app->close_window(fresh);
      }
      h.app->close_window(w);
    }
}

TEST(PartialFrame, AKeptPictureOverALayerShowsWhatChangesInIt) {
  testing::InterfaceHarness h;
  for (float scale : {1.f, 2.f}) {
    auto card = std::make_shared<std::string>("On the card");
    double phase = 1.0;
    // The builder reads the text and the phase through a pointer and a reference, so a refresh
    // picks up their current values. The window must be closed before the phase goes out of scope
    // at the end of this pass.
    Window& w = h.open(
        {440, 200}, [card, &phase](Window&, App&) { return drifting(phase, true, *card, true); }, false,
        scale);
    QImage shown = whole(w);
    w.paint_presented(shown, *w.take_damage(), scale, false);
    // Each step: a layer frame, then a change of the card's text (a whole
    // frame at the layer's phase), then a layer frame over the new text.
    for (const char* text_now : {"Changed card", "Card again"}) {
      for (bool change : {false, true}) {
        if (change) {
          *card = text_now;
          w.refresh();
          w.draw();
        } else {
          h.app->advance_clock(std::chrono::milliseconds(250));
          w.draw_layers();
          // Keeps the test's phase level with the layer, which advanced by itself. Without this
          // the rebuild that follows would be built with 1.0 while the layer has reached 1.25. The
          // four frames of a scale are at 1.25, 1.25, 1.5 and 1.5: a text change leaves the phase
          // where it is.
          phase += 0.25;
        }
        const auto changed = w.take_damage();
        ASSERT_TRUE(changed) << scale << " " << text_now;
        const QImage before = shown;
        w.paint_presented(shown, *changed, scale, false);
        EXPECT_NE(shown, before) << scale << " " << text_now << " " << change;
        const std::string now = *card;
        const double at = phase;
        Window& fresh = h.open(
            {440, 200}, [now, at](Window&, App&) { return drifting(at, false, now, true); }, false, scale);
        EXPECT_EQ(shown, whole(fresh)) << scale << " " << text_now << " " << change;
        h.app->close_window(fresh);
      }
    }
    h.app->close_window(w);
  }
}

// Rows whose background follows the pointer over 0.2 s; `extra` adds to
// each row what its hover does besides.
AnyElement fill_rows(const std::function<StatefulDiv(StatefulDiv)>& extra) {
  // Eight rows of 28, seven gaps of 4 and the padding make a list 276 high, which ends at 296 in a
  // window of 360. The gaps matter to the tests: they keep the damage of neighbouring rows apart.
  auto list = div().id("list").flex_col().gap(px(4)).p(px(12)).bg(Hsla{220, 0.2f, 0.96f, 1}).rounded(px(10));
  for (int i = 0; i < 8; ++i) {
    auto row = div()
                   .id(ElementId("row", static_cast<std::uint64_t>(i)))
                   .h(px(28))
                   .p_x(px(8))
                   .rounded(px(6))
                   .cursor_pointer()
                   .on_click([](const ClickEvent&, Window&, App&) {})
                   .hover_fill({0.2, [](double t) { return t * (2 - t); },
                                [](float h) -> std::optional<Hsla> {
                                  // At no hover there is no fill at all, rather than one of alpha
                                  // 0. In between, the alpha follows the eased time: 40 ms of 0.2
                                  // s is t = 0.2, eased to 0.2 * 1.8 = 0.36, which gives an alpha
                                  // of 0.18.
                                  if (h <= 0) return std::nullopt;
                                  return Hsla{210, 0.8f, 0.5f, 0.5f * h};
                                }})
                   .child(text("Row " + std::to_string(i) + " of the list"));
    // An empty function means a plain row, and calling one would throw, so it is tested first. The
    // row is moved either way and must not be used after this.
    list.add_child(extra ? extra(std::move(row)) : std::move(row));
  }
  return div().size_full().p(px(20)).child(
      div().shadow({BoxShadow{Hsla{0, 0, 0, 0.25f}, {0, 4}, 12, 0}}).rounded(px(10)).child(std::move(list)));
}

using testing::device_of;
using testing::same_outside;

Window& open_fill_rows(testing::InterfaceHarness& h, float scale) {
  return h.open(
      {420, 360}, [](Window&, App&) { return fill_rows(nullptr); }, false, scale);
}

// Dereferences without a check: the window must have been drawn and the index must be below 8.
Bounds fill_row(const Window& w, std::uint64_t i) { return *w.bounds_of({"list", ElementId("row", i)}); }

TEST(PartialFrame, AHoverFillsOwnFramesEqualARepaintAndTouchOnlyItsRows) {
  testing::InterfaceHarness h;
  for (float scale : {1.f, 2.f}) {
    Window& w = open_fill_rows(h, scale);
    QImage shown = whole(w);
    w.paint_presented(shown, *w.take_damage(), scale, false);
    auto row = [&](std::uint64_t i) { return fill_row(w, i); };
    const auto frames = w.frame_count();
    // Onto row 2, then to row 3 while row 2 still lights up, until both rest.
    const std::pair<std::uint64_t, int> moves[] = {{2, 3}, {3, 5}};
    std::uint64_t step = 0;
    for (const auto& [to, steps] : moves) {
      // The move itself sets the cursor and starts the fade, with no build of the tree: the checks
      // after it run before any draw and expect a layer frame to be due, not a full one.
      w.dispatch_mouse_move({row(to).center(), {}, {}});
      EXPECT_EQ(w.cursor_style(), CursorStyle::PointingHand) << scale;
      EXPECT_FALSE(w.needs_draw()) << scale;
      ASSERT_TRUE(w.needs_layer_frame()) << scale;
      // The damage is one rectangle here, and while row 3 lights up row 2 still fades, so it may
      // span both and the gap between them. For the first move both operands are row 2, and the
      // damage must stay within that one row.
      const QRect rows = device_of(row(2), scale) | device_of(row(to), scale);
      for (int i = 0; i < steps; ++i) {
        h.app->advance_clock(std::chrono::milliseconds(40));
        w.draw_layers();
        // Built only by this test's checks below.
        EXPECT_EQ(w.frame_count(), frames + step) << scale;
        // The counter rises here, between the two count checks. Before this it equals the full
        // frames that the checks of earlier steps built, one each; after it, the layer frames
        // drawn so far. Moving the increment would break one of the two.
        EXPECT_EQ(w.layer_frame_count(), ++step) << scale;
        const auto changed = w.take_damage();
        ASSERT_TRUE(changed) << scale << " " << step;
        const QRect area(changed->x, changed->y, changed->width, changed->height);
        EXPECT_TRUE(rows.contains(area)) << scale << " " << step;
        const QImage before = shown;
        w.paint_presented(shown, *changed, scale, false);
        EXPECT_NE(shown, before) << scale << " " << step;
        EXPECT_TRUE(same_outside(shown, before, area)) << scale << " " << step;
        // A whole frame built now draws the same: nothing left to present.
        w.refresh();
        w.draw();
        EXPECT_FALSE(w.take_damage()) << scale << " " << step;
        EXPECT_EQ(shown, whole(w)) << scale << " " << step;
        // A fade takes 200 ms, or five steps of 40. The three steps on row 2 end at 120 ms, so a
        // frame is still due after each. On row 3 one is due after the first four steps and none
        // after the fifth, by which time row 2 has gone dark too.
        EXPECT_EQ(w.needs_layer_frame(), i + 1 < steps || to == 2) << scale << " " << step;
      }
    }
    // Both at rest: nothing runs until the pointer moves again.
    EXPECT_FALSE(w.needs_layer_frame()) << scale;
    EXPECT_FALSE(w.needs_draw()) << scale;
    h.app->close_window(w);
  }
}

TEST(PartialFrame, RowsFadingApartArePresentedEachByItself) {
  testing::InterfaceHarness h;
  for (float scale : {1.f, 2.f}) {
    Window& w = open_fill_rows(h, scale);
    QImage shown = whole(w);
    w.paint_presented(shown, *w.take_damage(), scale, false);
    auto row = [&](std::uint64_t i) { return fill_row(w, i); };
    // Over every other row in quick turns: their fills fade together.
    for (std::uint64_t i : {1, 3, 5}) {
      w.dispatch_mouse_move({row(i).center(), {}, {}});
      h.app->advance_clock(std::chrono::milliseconds(40));
      w.draw_layers();
      // Leaves the loop before the damage of the third frame is taken, since that is the one
      // examined below. By then row 1 has been fading for 80 ms and row 3 for 40 ms of their 200,
      // while row 5 lights up, so all three still change.
      if (i == 5) break;
      for (const auto& part : w.take_damage_parts()) w.paint_presented(shown, part, scale, false);
    }
    const auto parts = w.take_damage_parts();
    ASSERT_EQ(parts.size(), 3u) << scale;
    const QImage before = shown;
    QRegion touched;
    for (const auto& part : parts) {
      const QRect area(part.x, part.y, part.width, part.height);
      // Each part is one row's, and no row between them is.
      EXPECT_TRUE(device_of(row(1), scale).contains(area) || device_of(row(3), scale).contains(area) ||
                  device_of(row(5), scale).contains(area))
          << scale;
      // The rectangle of the row between is drawn in by one device pixel on each side, so a part
      // that just touches its edge is tolerated and one that reaches into the row is not.
      EXPECT_FALSE(area.intersects(device_of(row(2), scale).adjusted(1, 1, -1, -1))) << scale;
      EXPECT_FALSE(area.intersects(device_of(row(4), scale).adjusted(1, 1, -1, -1))) << scale;
      w.paint_presented(shown, part, scale, false);
      touched += area;
    }
    EXPECT_NE(shown, before) << scale;
    // The region keeps the three parts as separate areas, so this also catches pixels changed in
    // the gaps and rows between them, which a bounding rectangle would hide.
    long changed_elsewhere = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        changed_elsewhere += !touched.contains(QPoint(x, y)) && shown.pixel(x, y) != before.pixel(x, y);
    EXPECT_EQ(changed_elsewhere, 0) << scale;
    w.refresh();
    w.draw();
    EXPECT_EQ(shown, whole(w)) << scale;
    h.app->close_window(w);
  }
}

// A button whose fill, outline, inner glaze, icon and label follow the pointer as
// parts of one hover look; `at` paints them at a fixed hover instead.
AnyElement parted_button(std::optional<float> at) {
  // Each component is mixed linearly, the hue too, with no short way round the colour circle. The
  // outline at 0.5 goes from {0, 0, 0, 0.1} and {140, 0.7, 0.3, 1} to {70, 0.35, 0.15, 0.55}.
  const auto mix = [](Hsla a, Hsla b, float h) {
    return Hsla{a.h + (b.h - a.h) * h, a.s + (b.s - a.s) * h, a.l + (b.l - a.l) * h, a.a + (b.a - a.a) * h};
  };
  auto fill = [mix](float h) { return std::optional(mix({220, 0.3f, 0.9f, 1}, {220, 0.6f, 0.6f, 1}, h)); };
  auto edge = [mix](float h) { return mix({0, 0, 0, 0.1f}, {140, 0.7f, 0.3f, 1}, h); };
  auto glaze = [](float h) -> std::optional<Hsla> {
    if (h <= 0) return std::nullopt;
    return Hsla{0, 0, 1, 0.4f * h};
  };
  auto tint = [mix](float h) { return mix({0, 0, 0.4f, 1}, {0, 0.9f, 0.5f, 1}, h); };
  auto button = div().id("button").relative_pos().w(px(96)).h(px(40)).flex().items_center().justify_center();
  auto outline = div().absolute().inset(px(0)).border(2);
  auto inner = div().absolute().top(px(4)).left(px(4)).w(px(20)).h(px(8));
  auto label = div();
  // Both branches use the same colour functions, one with a fixed number and the other with the
  // pointer's hover. That is what allows the fixed button to serve as the expected picture; a
  // colour written into one branch alone would break the comparison.
  AnyElement icon = at ? AnyElement(svg("icons/x.svg").size(px(16)).text_color(tint(*at)))
                       : AnyElement(svg("icons/x.svg").size(px(16)).hover_color(tint));
  if (at) {
    // The results of these calls are dropped and the same objects go into the tree at the end, so
    // the code depends on the calls altering the object in place even though it is passed as an
    // rvalue.
    std::move(button).bg(*fill(*at));
    std::move(outline).border_color(edge(*at));
    if (auto g = glaze(*at)) std::move(inner).bg(*g);
    std::move(label).text_color(edge(*at));
  } else {
    // Here alone are a duration and an easing given: 0.2 s and none, so the hover grows evenly
    // with time. The outline, glaze, icon and label name no timing of their own and follow the
    // button's fade.
    std::move(button).hover_fill({0.2, nullptr, fill});
    std::move(outline).hover_border_color(edge);
    std::move(inner).hover_background(glaze);
    std::move(label).hover_text_color(edge);
  }
  return div().size_full().p(px(20)).bg(white()).child(std::move(button)
                                                           .child(std::move(outline))
                                                           .child(std::move(inner))
                                                           .child(std::move(icon))
                                                           .child(std::move(label).child(text("Go"))));
}

// The parts of a hover look follow its fade in frames of their own, to
// the look painted at a whole hover and back to the one painted at none.
TEST(PartialFrame, ThePartsOfAHoverLookFollowItsFade) {
  testing::InterfaceHarness h;
  // Each reference window is closed before the next is opened, and its picture outlives it. The
  // builder captures the hover by value.
  auto reference = [&](float at) {
    Window& r = h.open({200, 100}, [at](Window&, App&) { return parted_button(at); });
    QImage image = testing::whole_frame(r);
    h.app->close_window(r);
    return image;
  };
  const QImage away = reference(0), over = reference(1), halfway = reference(0.5f);
  ASSERT_NE(away, over);
  Window& w = h.open({200, 100}, [](Window&, App&) { return parted_button(std::nullopt); });
  EXPECT_EQ(testing::whole_frame(w), away);
  const auto built = w.frame_count();
  // The frame count is an upper limit, as the loop also ends once no layer frame is due. Two
  // frames of 50 ms are half of the 0.2 s fade and give a hover of 0.5; a limit of ten allows 500
  // ms, more than enough to come to rest.
  auto fade_to = [&](Point p, int frames) {
    w.dispatch_mouse_move({p, std::nullopt, {}});
    for (int i = 0; i < frames && w.needs_layer_frame(); ++i) {
      h.app->advance_clock(std::chrono::milliseconds(50));
      h.app->run_until_idle();
      w.draw_layers();
    }
  };
  const Point centre = w.bounds_of({"button"})->center();
  fade_to(centre, 2);
  EXPECT_EQ(testing::whole_frame(w), halfway);
  fade_to(centre, 10);
  EXPECT_EQ(testing::whole_frame(w), over);
  // The button spans 20 to 116 across and 20 to 60 down, so this point is in the window but off
  // the button, and the fade runs back to none.
  fade_to({190, 90}, 10);
  EXPECT_EQ(testing::whole_frame(w), away);
  EXPECT_EQ(w.frame_count(), built);
}

TEST(PartialFrame, AHoverThatChangesMoreThanFillsDrawsAWholeFrame) {
  testing::InterfaceHarness h;
  struct Case {
    const char* name;
    std::function<StatefulDiv(StatefulDiv)> extra;
    bool whole;
  };
  const Case cases[] = {
      {"fill only", nullptr, false},
      {"hover listener", [](StatefulDiv d) { return std::move(d).on_hover([](bool, Window&, App&) {}); },
       true},
      // The tooltip's delay starts without a frame; it shows with one.
      {"tooltip",
       [](StatefulDiv d) {
         return std::move(d).tooltip([](Window&, App&) -> AnyElement { return text("Tip"); });
       },
       false},
      {"hover style", [](StatefulDiv d) { return std::move(d).hover([](Style& s) { s.opacity = 0.5f; }); },
       true},
  };
  for (const auto& c : cases) {
    // The builder refers to the loop's case, so the window has to be closed before the next pass,
    // as it is at the end of this one.
    Window& w = h.open({420, 360}, [&](Window&, App&) { return fill_rows(c.extra); });
    const auto centre = w.bounds_of({"list", ElementId("row", 1)})->center();
    w.dispatch_mouse_move({centre, {}, {}});
    // Asked right after the move, with the clock standing still. In the tooltip case the delay has
    // therefore not run out, and the fade is all there is to draw.
    EXPECT_EQ(w.needs_draw(), c.whole) << c.name;
    EXPECT_TRUE(w.needs_draw() || w.needs_layer_frame()) << c.name;
    h.app->close_window(w);
  }
}

// An area painted from the last box that covers it opaque, over pixels
// the frame before left there, is what a whole repaint paints there; where
// no box covers all of it, the area is painted from the bottom.
TEST(PartialFrame, AnAreaPaintedFromTheBoxThatCoversItEqualsARepaint) {
  testing::InterfaceHarness h;
  const Hsla red{0, 0.9f, 0.5f, 1}, blue{220, 0.7f, 0.4f, 1}, glaze{120, 0.6f, 0.5f, 0.4f};
  const Hsla pink{0, 0.9f, 0.5f, 0.6f};
  auto box = [](Bounds b, Hsla c, float radius = 0) {
    return QuadPrim{b, Fill::solid(c), Corners::all(radius), {}, {}};
  };
  // The edges lie on half pixels. At scale 1 pixel 10 is half covered, so the wholly covered ones
  // are 11 to 88, the area {11, 11, 78, 78}; starting at 10 instead rules the box out as a cover.
  // With a radius of 8 the full width is reached from 18.5 to 81.5, which holds the area's rows 20
  // to 79.
  const Bounds card{{10.5f, 10.5f}, {79, 79}};
  struct Case {
    const char* name;
    float scale;
    std::vector<Primitive> over;  // over a pink square on white and under a glaze
    DeviceRect area;
    std::optional<std::size_t> cover;  // index in the whole scene
  };
  const Case cases[] = {
      {"inside a square box", 1, {box(card, blue)}, {11, 11, 78, 78}, 1},
      {"past a square box's edge", 1, {box(card, blue)}, {10, 11, 40, 40}, std::nullopt},
      {"a rounded box's middle, side to side", 1, {box(card, blue, 8)}, {11, 20, 78, 60}, 1},
      {"a rounded box's middle, top to bottom", 1, {box(card, blue, 8)}, {20, 11, 60, 78}, 1},
      {"a rounded box's middle at scale 2", 2, {box(card, blue, 8)}, {22, 40, 156, 100}, 1},
      {"a rounded box's corner", 1, {box(card, blue, 8)}, {11, 11, 12, 12}, std::nullopt},
      {"a translucent box", 1, {box(card, glaze)}, {20, 20, 40, 40}, std::nullopt},
      {"a box in a clip holding the area",
       1,
       {PushClip{{{0, 0}, {50, 100}}, {}}, box(card, blue), PopClip{}},
       {20, 20, 30, 40},
       2},
      {"a box in a clip off part of the area",
       1,
       {PushClip{{{0, 0}, {50, 100}}, {}}, box(card, blue), PopClip{}},
       {20, 20, 40, 40},
       std::nullopt},
      {"a box in a rounded clip's corner",
       1,
       {PushClip{card, Corners::all(10)}, box(card, blue), PopClip{}},
       {11, 11, 12, 12},
       std::nullopt},
      {"a box in a faded group",
       1,
       {PushOpacity{0.9f}, box(card, blue), PopOpacity{}},
       {20, 20, 40, 40},
       std::nullopt},
      {"a box under a transform",
       1,
       {PushScale{{50, 50}, 0.5f}, box(card, blue), PopScale{}},
       {20, 20, 40, 40},
       std::nullopt},
      {"the last of two boxes", 1, {box(card, blue), box({{20, 20}, {60, 60}}, red, 4)}, {30, 26, 40, 48}, 2},
  };
  for (const auto& c : cases) {
    Scene scene;
    // This square has index 0, so the first entry of a case has index 1. A box after a PushClip is
    // therefore expected at 2, as is the second of two boxes. The glaze pushed last lies over
    // everything but is translucent, so it must not be chosen as a cover.
    scene.push(box({{0, 0}, {100, 100}}, pink));
    for (const auto& p : c.over) scene.push(p);
    scene.push(box({{15, 15}, {70, 70}}, glaze, 6));
    const int side = int(100 * c.scale);
    // A group's opacity of 0.9 makes the blue box translucent, and a scale of 0.5 about (50, 50)
    // shrinks it to 30.25 to 69.75, short of an area that starts at 20. In both cases taking the
    // box as a cover would leave old pixels showing.
    EXPECT_EQ(covering(scene, c.area, c.scale), c.cover) << c.name;
    // This constructor leaves the pixels uninitialised, so paint_area has to set each one itself,
    // also under the translucent pink square; the comparison would otherwise read arbitrary
    // memory.
    QImage repaint(side, side, QImage::Format_ARGB32_Premultiplied);
    paint_area(scene, repaint, {0, 0, side, side}, c.scale, false);
    // What the frame before left: nothing this scene paints.
    QImage partial(side, side, QImage::Format_ARGB32_Premultiplied);
    partial.fill(QColor(255, 0, 255));
    paint_area(scene, partial, c.area, c.scale, false);
    const QRect area(c.area.x, c.area.y, c.area.width, c.area.height);
    EXPECT_EQ(partial.copy(area), repaint.copy(area)) << c.name;
  }
}

// Paints the logical `area` of a 100 px square scene over pixels it never
// paints, before a whole repaint (so that it follows another scene's
// frame), and expects the two to agree there.
void expect_part_as_repainted(const Scene& scene, DeviceRect area, float scale, const char* name) {
  const int side = int(100 * scale);
  // The area comes in logical pixels despite its type, and int cuts off any fraction after
  // scaling. The tests' 40 and 20 stay whole at 1.5, as 60 and 30.
  const DeviceRect at{int(area.x * scale), int(area.y * scale), int(area.width * scale),
                      int(area.height * scale)};
  QImage partial(side, side, QImage::Format_ARGB32_Premultiplied);
  partial.fill(QColor(255, 0, 255));
  paint_area(scene, partial, at, scale, false);
  QImage repaint(side, side, QImage::Format_ARGB32_Premultiplied);
  paint_area(scene, repaint, {0, 0, side, side}, scale, false);
  const QRect part(at.x, at.y, at.width, at.height);
  EXPECT_EQ(partial.copy(part), repaint.copy(part)) << name;
}

// Paths that reach an area only by their curves' bulge, their stroke's
// width or its round caps, or that lie away from it, paint the area as a
// whole repaint paints it.
TEST(PartialFrame, PathsNearAnAreaPaintItAsARepaintDoes) {
  testing::InterfaceHarness h;
  const Hsla ink{200, 0.7f, 0.35f, 0.9f};
  auto stroke = [ink](Path p, float width) { return PathPrim{std::move(p), std::nullopt, width, ink}; };
  const DeviceRect area{40, 40, 20, 20};
  struct Case {
    const char* name;
    float scale;
    PathPrim path;
  };
  // The distances are chosen to be tight against an area of 40 to 60. A stroke of 6 at 37.5
  // reaches down to 40.5, and the cap of a stroke of 4 that ends at 38.5 reaches 40.5 as well. The
  // quadratic's points are at 95, 0 and 95, yet the curve peaks at 47.5. At scale 2 the line at
  // 61.5 begins at device row 121, one past the area's end at 120.
  const Case cases[] = {
      {"a line whose stroke's edge reaches in", 1,
       stroke(Path().move_to({10, 37.5f}).line_to({90, 37.5f}), 6)},
      {"a line's round cap", 1, stroke(Path().move_to({50, 10}).line_to({50, 38.5f}), 4)},
      {"a curve bulging in from afar", 1,
       stroke(Path().move_to({10, 90}).cubic_to({30, 10}, {70, 10}, {90, 90}), 1.5f)},
      {"a quadratic curve through it", 1.5f,
       stroke(Path().move_to({10, 95}).quadratic_to({50, 0}, {95, 95}), 2)},
      {"a filled triangle around it", 1,
       PathPrim{Path().move_to({50, 5}).line_to({98, 98}).line_to({2, 98}).close(), Fill::solid(ink), 0, {}}},
      {"a line below it at scale 2", 2, stroke(Path().move_to({10, 61.5f}).line_to({90, 61.5f}), 2)},
      {"a line away from it", 1, stroke(Path().move_to({10, 10}).line_to({90, 10}), 2)},
  };
  for (const auto& c : cases) {
    Scene scene;
    scene.push(QuadPrim{{{0, 0}, {100, 100}}, Fill::solid(Hsla{40, 0.3f, 0.9f, 1}), {}, {}, {}});
    scene.push(c.path);
    expect_part_as_repainted(scene, area, c.scale, c.name);
  }
}

// Gradients and one-colour shapes reaching past an area, or away from it,
// paint it as a whole repaint paints it.
TEST(PartialFrame, GradientsAndShapesPastAnAreaPaintItAsARepaintDoes) {
  testing::InterfaceHarness h;
  const Hsla ink{200, 0.7f, 0.35f, 0.9f}, shade{30, 0.8f, 0.3f, 0.55f};
  // The last stop is fully transparent and the others are translucent, so the backdrop shows
  // through and a part painted twice, or over old pixels, would differ from the repaint.
  const auto ramp = [&](float angle) {
    return Fill{ink, angle, {{ink, 0}, {shade.opacity(0.2f), 0.6f}, {ink.opacity(0), 1}}};
  };
  const auto box = [](Bounds b, Fill f, float radius = 0) {
    return Primitive(QuadPrim{b, std::move(f), Corners::all(radius), {}, {}});
  };
  // Both boxes are 100 long in the direction of their ramps, so the area at 40 to 60 takes the
  // part of the gradient from 0.4 to 0.6. A partial paint must work out colours from the whole
  // box; starting the ramp at the area's edge would give the wrong ones.
  const Bounds tall{{44, 0}, {30, 100}}, wide{{0, 44}, {100, 30}};
  const DeviceRect area{40, 40, 20, 20};
  struct Case {
    const char* name;
    float scale;
    std::vector<Primitive> prims;
  };
  // The box of the shadow ends at 36 and its offset brings that to 38, so what reaches the area at
  // 40 is blur alone. The gradient in the box that ends at 30 must add nothing, and the rounded
  // clip, 30 to 80 by 20 to 80, has its corners outside the area.
  const Case cases[] = {
      {"a gradient down through it", 1, {box(tall, ramp(180))}},
      {"a gradient up through it at scale 2", 2, {box(tall, ramp(0))}},
      {"a gradient across it", 1, {box(wide, ramp(90))}},
      {"a gradient leftwards at scale 2", 2, {box(wide, ramp(270))}},
      {"a gradient across it in a faded group", 2, {PushOpacity{0.7f}, box(wide, ramp(90)), PopOpacity{}}},
      {"a gradient down in a rounded clip",
       1,
       {PushClip{{{30, 20}, {50, 60}}, Corners::all(12)}, box(tall, ramp(180)), PopClip{}}},
      {"a gradient away from it", 1, {box({{0, 0}, {30, 100}}, ramp(180))}},
      {"a rounded box through it", 2, {box({{20, 30}, {70, 40}}, Fill::solid(shade), 14)}},
      {"a shadow reaching in",
       2,
       {ShadowPrim{{{10, 10}, {26, 80}}, Corners::all(8), BoxShadow{shade, {2, 0}, 12, 0}}}},
  };
  for (const auto& c : cases) {
    Scene scene;
    scene.push(QuadPrim{{{0, 0}, {100, 100}}, Fill::solid(Hsla{40, 0.3f, 0.9f, 1}), {}, {}, {}});
    for (const auto& p : c.prims) scene.push(p);
    expect_part_as_repainted(scene, area, c.scale, c.name);
  }
}

TEST(PartialFrame, AResizeOrAScaleChangeRepaintsTheWholeWindow) {
  testing::InterfaceHarness h;
  Window& w = h.open({420, 520}, rows);
  w.draw();
  (void)w.take_damage();
  // The first pass changes the size at scale 1, from 420 by 520 to 400 by 500. The second keeps
  // that size and changes the scale alone, so the damage must be 800 by 1000 device pixels
  // although the logical layout is the same.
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
