/*
 * Opens small windows in the harness, sends mouse and wheel events straight to the window, and
 * checks which listeners ran and where elements ended up. Listeners write to a shared log or
 * counter, since the element tree and its closures are built anew for each frame. Much of it
 * concerns what has to outlast a frame: a press, a scroll position, a hover delay, and the frame
 * an event is still travelling through. Time moves through the harness's clock, and a draw is
 * requested explicitly where a test needs the next frame. The last test needs no window, as it
 * checks a pure placement function.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/interface_harness.h"

namespace tavrin::framework {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

MouseDownEvent down_at(float x, float y, MouseButton b = MouseButton::Left) { return {b, {x, y}, {}, 1}; }
MouseUpEvent up_at(float x, float y, MouseButton b = MouseButton::Left) { return {b, {x, y}, {}, 1}; }

// The log is shared because listeners keep their own copies of the pointer. Members are destroyed
// in reverse order, so the fixture's log pointer goes before the harness, whose windows may still
// hold those listeners.
class Dispatch : public ::testing::Test {
 protected:
  testing::InterfaceHarness h;
  Log log = std::make_shared<std::vector<std::string>>();
};

TEST_F(Dispatch, CaptureRunsOuterFirstAndBubbleInnerFirst) {
  auto& w = h.open({200, 200}, [log = log](Window&, App&) -> AnyElement {
    // Makes a listener that logs its own label, so the order of the log is the order of the calls.
    auto rec = [log](std::string s) {
      return [log, s](const MouseUpEvent&, Window&, App&) { log->push_back(s); };
    };
    return div()
        .size_full()
        .capture_mouse_up(MouseButton::Left, rec("outer capture"))
        .on_mouse_up(MouseButton::Left, rec("outer bubble"))
        .child(div()
                   .size(px(50))
                   .capture_mouse_up(MouseButton::Left, rec("inner capture"))
                   .on_mouse_up(MouseButton::Left, rec("inner bubble")));
  });
  // The point (10, 10) is in both boxes: capture goes from the outside in, bubble then comes back
  // from the inside out.
  w.dispatch_mouse_up(up_at(10, 10));
  EXPECT_EQ(*log,
            (std::vector<std::string>{"outer capture", "inner capture", "inner bubble", "outer bubble"}));
  log->clear();
  w.dispatch_mouse_up(up_at(100, 100));  // outside the inner box: only its capture listener hears it
  EXPECT_EQ(*log, (std::vector<std::string>{"outer capture", "inner capture", "outer bubble"}));
}

TEST_F(Dispatch, StopPropagationEndsTheBubble) {
  auto& w = h.open({200, 200}, [log = log](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .on_mouse_down(MouseButton::Left, [log](auto&, Window&, App&) { log->push_back("outer"); })
        .child(div().size(px(50)).on_mouse_down(MouseButton::Left, [log](auto&, Window& w, App&) {
          // Logged before stopping, so the log shows that the inner listener ran and the outer one
          // was cut off by it.
          log->push_back("inner");
          w.stop_propagation();
        }));
  });
  w.dispatch_mouse_down(down_at(5, 5));
  EXPECT_EQ(*log, (std::vector<std::string>{"inner"}));
  w.dispatch_mouse_down(down_at(5, 5, MouseButton::Right));  // another button: nobody listens
  EXPECT_EQ(log->size(), 1u);
}

// A box on top hides the one beneath from hovering if it blocks the mouse; merely being painted
// over it, even with a solid background, does not.
TEST_F(Dispatch, HoverRespectsOcclusion) {
  struct Case {
    bool top_blocks;
    bool bottom_hovered;
  };
  for (auto c : {Case{false, true}, Case{true, false}}) {
    // The optional starts empty, which keeps "not called yet" apart from "told false"; the checks
    // with value_or treat both as not hovered.
    auto hovered = std::make_shared<std::optional<bool>>();
    auto& w = h.open({200, 200}, [=](Window&, App&) -> AnyElement {
      auto top = div().absolute().left(px(20)).top(px(20)).size(px(60)).bg(black());
      // The setter changes the box in place, so the returned reference can be dropped and top used
      // below.
      if (c.top_blocks) std::move(top).block_mouse();
      return div()
          .size_full()
          .child(div().id("bottom").absolute().size(px(100)).on_hover(
              [hovered](bool on, Window&, App&) { *hovered = on; }))
          .child(std::move(top));
    });
    // The top box covers 20 to 80 and the bottom one 0 to 100 on both axes, so (40, 40) lies in
    // both.
    w.dispatch_mouse_move({{40, 40}, std::nullopt, {}});
    EXPECT_EQ(hovered->value_or(false), c.bottom_hovered) << c.top_blocks;
    w.draw();
    w.dispatch_mouse_move({{5, 5}, std::nullopt, {}});  // only the bottom box is there
    EXPECT_EQ(hovered->value_or(false), true);
    w.draw();
    // Outside both boxes. In each case hover was on just before, so the listener has to report the
    // change to false.
    w.dispatch_mouse_move({{150, 150}, std::nullopt, {}});
    EXPECT_EQ(*hovered, false);
  }
}

TEST_F(Dispatch, ClickNeedsDownAndUpOnTheSameElement) {
  // Button a covers x from 0 to 40 and b from 100 to 140; x = 70 falls in the gap between them.
  auto& w = h.open({200, 100}, [log = log](Window&, App&) -> AnyElement {
    auto button = [log](std::string name, float x) {
      return div().id(name).absolute().left(px(x)).size(px(40)).on_click(
          [log, name](const ClickEvent&, Window&, App&) { log->push_back(name); });
    };
    return div().size_full().child(button("a", 0)).child(button("b", 100));
  });
  struct Step {
    Point down, up;
    std::vector<std::string> clicks;
  };
  const Step steps[] = {
      {{10, 10}, {20, 20}, {"a"}},
      {{10, 10}, {110, 10}, {}},  // dragged from a to b
      {{110, 10}, {120, 30}, {"b"}},
      {{70, 10}, {10, 10}, {}},  // pressed on neither
  };
  for (const auto& s : steps) {
    log->clear();
    w.dispatch_mouse_down(down_at(s.down.x, s.down.y));
    // A frame between press and release makes the window remember the pressed element beyond the
    // frame in which it was pressed.
    w.draw();
    w.dispatch_mouse_up(up_at(s.up.x, s.up.y));
    w.draw();
    EXPECT_EQ(*log, s.clicks);
  }
}

// Listeners that keep state between frames exist only on elements with an id.
template <class D>
concept Clickable = requires(D d) {
  // Tried on an rvalue, as the builder chains in these tests call it.
  std::move(d).on_click(ClickListener{});
};
template <class D>
concept Hoverable = requires(D d) {
  std::move(d).on_hover(HoverListener{});
};
template <class D>
concept WithTooltip = requires(D d) {
  std::move(d).tooltip(TooltipBuilder{});
};
template <class D>
concept Focusable = requires(D d) {
  std::move(d).track_focus(FocusHandle{});
};
template <class D>
concept Scrollable = requires(D d) {
  std::move(d).overflow_y_scroll();
  std::move(d).track_scroll(ScrollHandle{});
};
// Checked at compile time: forgetting the id is a build error and not a listener that silently
// loses its state. Calling id() on a Div is what yields the StatefulDiv.
static_assert(!Clickable<Div> && !Hoverable<Div> && !WithTooltip<Div> && !Focusable<Div> && !Scrollable<Div>);
static_assert(Clickable<StatefulDiv> && Hoverable<StatefulDiv> && WithTooltip<StatefulDiv> &&
              Focusable<StatefulDiv> && Scrollable<StatefulDiv>);

// Setters return a reference to the element they were called on, so assigning the result back
// moves the object onto itself. A plain move assignment could empty it; children, style and
// listeners set earlier must all survive.
TEST_F(Dispatch, AnElementAssignedToItselfKeepsEverything) {
  auto& w = h.open({100, 100}, [log = log](Window&, App&) -> AnyElement {
    auto box = div().id("box").absolute().size(px(60)).on_click(
        [log](const ClickEvent&, Window&, App&) { log->push_back("click"); });
    box = std::move(box).child(div().id("inner").size(px(10)));
    box = std::move(box).bg(black());
    // The first lambda returns by value and the second by reference, so both forms pass through
    // when(). The false condition and the empty optional further down must leave their elements
    // visible.
    box = std::move(box)
              .when(true, [](StatefulDiv&& d) { return std::move(d).p(px(5)); })
              .when(false, [](StatefulDiv&& d) -> StatefulDiv&& { return std::move(d).hidden(); })
              .when_some(std::optional<float>(20),
                         [](StatefulDiv&& d, float left) { return std::move(d).left(px(left)); });
    auto plain = div();
    plain = std::move(plain).when_some(std::optional<float>(),
                                       [](Div&& d, float) { return std::move(d).hidden(); });
    return div().size_full().child(std::move(box)).child(std::move(plain));
  });
  ASSERT_TRUE(w.bounds_of("root/s:box/s:inner"));
  // The inner box sits at x = 20 from left plus 5 of padding, and at y = 5 from the padding alone,
  // so both conditional steps took effect.
  EXPECT_EQ(*w.bounds_of("root/s:box/s:inner"), (Bounds{{25, 5}, {10, 10}}));
  EXPECT_EQ(*w.bounds_of("root/s:box"), (Bounds{{20, 0}, {60, 60}}));
  // The point is inside the box, which spans x from 20 to 80 and y from 0 to 60, but clear of the
  // inner child: the background is still there.
  EXPECT_EQ(h.image(w).pixelColor(70, 50), QColor(Qt::black));
  w.dispatch_mouse_down(down_at(30, 30));
  w.dispatch_mouse_up(up_at(30, 30));
  EXPECT_EQ(*log, (std::vector<std::string>{"click"}));
}

// The press is remembered by element and not by listener. The release then calls the listener of
// the newest frame, so a handler sees current data even if the view was redrawn during the click.
TEST_F(Dispatch, AClickSurvivesFramesDrawnBetweenPressAndRelease) {
  auto ticks = std::make_shared<int>(0);
  auto& w = h.open({200, 100}, [log = log, ticks](Window&, App&) -> AnyElement {
    // The element is rebuilt with new listeners every frame.
    return div().size_full().child(
        div().id("button").size(px(40)).on_click([log, n = *ticks](const ClickEvent&, Window&, App&) {
          log->push_back("frame " + std::to_string(n));
        }));
  });
  w.dispatch_mouse_down(down_at(10, 10));
  for (int i = 0; i < 3; ++i) {
    // Raised before the draw, so the three redraws build frames 1 to 3 after the initial frame 0.
    ++*ticks;
    w.draw();
    // Small moves with the button held stay within the 40-pixel button and do not cancel the
    // click.
    w.dispatch_mouse_move({{12, 12}, MouseButton::Left, {}});
  }
  w.dispatch_mouse_up(up_at(15, 15));
  EXPECT_EQ(*log, (std::vector<std::string>{"frame 3"}));
  w.dispatch_mouse_up(up_at(15, 15));  // a release without a press is no click
  EXPECT_EQ(log->size(), 1u);
}

TEST_F(Dispatch, SiblingScrollContainersScrollApart) {
  auto& w = h.open({200, 100}, [](Window&, App&) -> AnyElement {
    auto column = [](std::string id) {
      auto c = div().id(id).flex_col().w(px(100)).h_full().overflow_y_scroll();
      // Without flex_shrink_0 the ten rows could be squeezed into the 100-pixel column and there
      // would be nothing to scroll. Both columns use the same row ids; the column's id in the path
      // keeps them apart.
      for (int i = 0; i < 10; ++i) c.add_child(div().id(i).h(px(30)).flex_shrink_0());
      return c;
    };
    return div().flex_row().size_full().child(column("left")).child(column("right"));
  });
  // A negative delta moves the content up: row 2 of the left column goes from 60 to 15, and the
  // right column moves by its own 10.
  w.dispatch_scroll_wheel({{50, 50}, {0, -45}, false, {}});
  w.draw();
  w.dispatch_scroll_wheel({{150, 50}, {0, -10}, false, {}});
  w.draw();
  EXPECT_EQ(w.bounds_of("root/s:left/#2")->origin.y, 15);
  EXPECT_EQ(w.bounds_of("root/s:right/#0")->origin.y, -10);
  w.draw();  // the positions are kept between frames
  EXPECT_EQ(w.bounds_of("root/s:left/#2")->origin.y, 15);
}

// The event must finish on the frame it started in. Here the inner listener replaces that frame
// twice, and the outer listener of the old frame still has to be alive and be called.
TEST_F(Dispatch, AListenerThatRedrawsLeavesTheEventToTheFrameItMet) {
  auto frames = std::make_shared<int>(0);
  auto& w = h.open({100, 100}, [log = log, frames](Window&, App&) -> AnyElement {
    const int drawn = ++*frames;
    return div()
        .size_full()
        .on_mouse_down(
            MouseButton::Left,
            [log, drawn](auto&, Window&, App&) { log->push_back("outer " + std::to_string(drawn)); })
        .child(div().size(px(50)).on_mouse_down(MouseButton::Left, [log, drawn](auto&, Window& w, App&) {
          log->push_back("inner " + std::to_string(drawn));
          w.draw();  // replaces the window's frame while the event is under way
          w.draw();
        }));
  });
  w.dispatch_mouse_down(down_at(10, 10));
  EXPECT_EQ(*log, (std::vector<std::string>{"inner 1", "outer 1"}));
  log->clear();
  w.dispatch_mouse_down(down_at(10, 10));  // the next event meets the newest frame
  // Opening drew frame 1 and the first press drew 2 and 3, so the second press finds the listeners
  // of frame 3.
  EXPECT_EQ(*log, (std::vector<std::string>{"inner 3", "outer 3"}));
}

TEST_F(Dispatch, PressOutsideAndCursorOfTheHoveredElement) {
  auto outside = std::make_shared<int>(0);
  auto& w = h.open({200, 100}, [=](Window&, App&) -> AnyElement {
    // The listener hears presses that miss its own element, which is what closing a popup on an
    // outside click needs.
    return div().size_full().child(div().size(px(40)).cursor_pointer().on_mouse_down_out(
        [outside](auto&, Window&, App&) { ++*outside; }));
  });
  w.dispatch_mouse_down(down_at(10, 10));
  EXPECT_EQ(*outside, 0);
  // No move was sent before this, so the press's own position is enough to set the cursor.
  EXPECT_EQ(w.cursor_style(), CursorStyle::PointingHand);
  w.dispatch_mouse_down(down_at(100, 10));
  EXPECT_EQ(*outside, 1);
  EXPECT_EQ(w.cursor_style(), CursorStyle::Arrow);
}

TEST_F(Dispatch, ScrollMovesTheContentWithinItsBounds) {
  // The view captures a copy of the handle, yet the test reads the results from its own: copies
  // share one state.
  ScrollHandle handle;
  auto& w = h.open({100, 100}, [=](Window&, App&) -> AnyElement {
    auto list = div().id("list").flex_col().h(px(100)).overflow_y_scroll().track_scroll(handle);
    for (int i = 0; i < 10; ++i) list.add_child(div().id(i).h(px(30)).flex_shrink_0());
    return div().size_full().child(std::move(list));
  });
  // Ten rows of 30 make 300 in a view of 100, which leaves 200 to scroll.
  EXPECT_EQ(handle.max_offset().y, 200);
  w.dispatch_scroll_wheel({{50, 50}, {0, -45}, false, {}});
  w.draw();
  EXPECT_EQ(handle.offset().y, 45);
  EXPECT_EQ(w.bounds_of("root/s:list/#2")->origin.y, 60 - 45);
  // Thirty lines from an offset of 45 would overshoot the end, so the offset stops at 200.
  w.dispatch_scroll_wheel({{50, 50}, {0, -30}, true, {}});  // lines
  w.draw();
  EXPECT_EQ(handle.offset().y, 200);
  // Too large a step back stops at 0, and the handle shows it without another draw.
  w.dispatch_scroll_wheel({{50, 50}, {0, 500}, false, {}});
  EXPECT_EQ(handle.offset().y, 0);
}

// The builder runs after the pointer has rested for the delay, which ends somewhere after 300 ms
// and no later than 550 ms here.
TEST_F(Dispatch, TooltipAppearsAfterTheHoverDelay) {
  auto built = std::make_shared<int>(0);
  auto& w = h.open({300, 200}, [=](Window&, App&) -> AnyElement {
    return div().size_full().child(
        div().id("help").size(px(40)).tooltip([built](Window&, App&) -> AnyElement {
          ++*built;
          return div().id("tip").p(px(4)).child(text("Help"));
        }));
  });
  w.dispatch_mouse_move({{10, 10}, std::nullopt, {}});
  w.draw();
  EXPECT_EQ(*built, 0);
  h.app->advance_clock(std::chrono::milliseconds(300));
  w.draw();
  EXPECT_EQ(*built, 0);
  h.app->advance_clock(std::chrono::milliseconds(250));
  EXPECT_TRUE(w.needs_draw());  // the delay's timer asked for a frame
  w.draw();
  EXPECT_EQ(*built, 1);
  ASSERT_TRUE(w.bounds_of("root/s:tip"));
  EXPECT_GE(w.bounds_of("root/s:tip")->origin.y, 10);
  // Leaving the element removes the tooltip; the unchanged count shows that the frames after that
  // do not build it again.
  w.dispatch_mouse_move({{200, 150}, std::nullopt, {}});
  w.draw();
  w.draw();
  EXPECT_EQ(*built, 1);
  EXPECT_FALSE(w.bounds_of("root/s:tip"));
}

// Work a window scheduled dies with it: closing the window before it is due
// cancels it, and nothing reaches the freed window when the clock passes.
TEST_F(Dispatch, ClosingAWindowCancelsWhatItScheduled) {
  // Work is set up either well before the close or in the same update, after close_window but
  // while the window object can still be used.
  struct Case {
    const char* name;
    // Before the window closes, and in the update that closes it.
    std::function<void(Window&, Log)> before, closing;
  };
  const std::vector<Case> cases = {
      // Hovered before the tooltip's delay: its timer is pending.
      {"tooltip",
       [](Window& w, Log) {
         w.dispatch_mouse_move({{10, 10}, std::nullopt, {}});
       },
       {}},
      {"schedule",
       [](Window& w, Log log) {
         w.schedule(std::chrono::milliseconds(100), [log](Window& shown, App&) {
            // The callback touches the window, so running it after the close would mean using a
            // freed object and not merely an extra log entry.
            log->push_back("timer");
            // Dropping the returned handle would cancel the timer. Detached, it lives on, and
            // closing the window is what must cancel it.
            shown.refresh();
          }).detach();
       },
       {}},
      {"defer",
       {},
       [](Window& w, Log log) {
         w.defer([log](Window& shown, App&) {
           log->push_back("deferred");
           shown.refresh();
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log->clear();
    auto built = std::make_shared<int>(0);
    auto& w = h.open({300, 200}, [=](Window&, App&) -> AnyElement {
      return div().size_full().child(
          div().id("help").size(px(40)).tooltip([built](Window&, App&) -> AnyElement {
            ++*built;
            return div().id("tip").child(text("Help"));
          }));
    });
    if (c.before) c.before(w, log);
    w.draw();
    // Kept because w dangles once the window is freed; after that the window is looked up by id.
    const WindowId id = w.id();
    {
      // The update scope holds the window's removal back until the block ends, so the closing step
      // can still use w.
      App::UpdateScope scope(*h.app);
      h.app->close_window(w);
      if (c.closing) c.closing(w, log);
    }
    h.app->run_until_idle();
    ASSERT_EQ(h.app->window(id), nullptr);
    EXPECT_EQ(h.app->scheduled_count(), 0u);
    // One second is well past both the 100 ms timer and the tooltip's delay, so anything left over
    // would show up now.
    h.app->advance_clock(std::chrono::seconds(1));
    h.app->run_until_idle();
    EXPECT_EQ(*log, std::vector<std::string>{});
    EXPECT_EQ(*built, 0);
  }
}

// The same work runs while its window stays open.
TEST_F(Dispatch, AWindowsScheduledWorkRunsWhileItIsOpen) {
  auto& w = h.open({100, 100}, [](Window&, App&) -> AnyElement { return div().size_full(); });
  // The handle is held in a variable for the whole test, since letting it go would cancel the
  // timer.
  auto timer =
      w.schedule(std::chrono::milliseconds(100), [log = log](Window&, App&) { log->push_back("timer"); });
  w.defer([log = log](Window&, App&) { log->push_back("deferred"); });
  h.app->advance_clock(std::chrono::milliseconds(99));
  // Deferred work needs no time to pass, while the timer is still 1 ms short and runs at exactly
  // 100 ms.
  EXPECT_EQ(*log, std::vector<std::string>{"deferred"});
  h.app->advance_clock(std::chrono::milliseconds(1));
  EXPECT_EQ(*log, (std::vector<std::string>{"deferred", "timer"}));
  // Dropping the timer cancels it as before.
  auto dropped =
      w.schedule(std::chrono::milliseconds(10), [log = log](Window&, App&) { log->push_back("dropped"); });
  dropped.cancel();
  h.app->advance_clock(std::chrono::milliseconds(20));
  EXPECT_EQ(log->size(), 2u);
  EXPECT_EQ(h.app->scheduled_count(), 0u);
}

// The menu is added first but has the higher priority, so the order of the children would not
// explain the result. Its block_mouse keeps the press from the content listener on the root.
TEST_F(Dispatch, DeferredLayersPaintAboveInPriorityOrderAndTakeTheMouseFirst) {
  auto& w = h.open({200, 200}, [log = log](Window&, App&) -> AnyElement {
    auto layer = [log](std::string name, int prio) {
      return deferred(div().id(name).size(px(50)).block_mouse().on_mouse_down(
                          MouseButton::Left, [log, name](auto&, Window&, App&) { log->push_back(name); }))
          .priority(prio);
    };
    return div()
        .size_full()
        .on_mouse_down(MouseButton::Left, [log](auto&, Window&, App&) { log->push_back("content"); })
        .child(layer("menu", 2))
        .child(layer("popover", 1));
  });
  w.dispatch_mouse_down(down_at(10, 10));
  EXPECT_EQ(*log, (std::vector<std::string>{"menu"}));
}

TEST(Anchored, StaysInsideTheWindow) {
  struct Row {
    Point at;
    AnchorCorner corner;
    AnchorFit fit;
    Point expected;
  };
  const Size win{200, 100}, size{50, 40};
  // A 50 by 40 box at (180, 90) would reach x = 230 and y = 130 in a 200 by 100 window. Switching
  // the anchor puts its far corner on the point: 180 - 50 = 130 and 90 - 40 = 50. Snapping slides
  // it in and keeps the margin of 8: 200 - 8 - 50 = 142 and 100 - 8 - 40 = 52. In the last row the
  // box would start at x = -30, so it flips to the right of the point while y = 50 - 40 = 10
  // already fits.
  const Row rows[] = {
      {{10, 10}, AnchorCorner::TopLeft, AnchorFit::SwitchAnchor, {10, 10}},
      {{180, 10}, AnchorCorner::TopLeft, AnchorFit::SwitchAnchor, {130, 10}},  // flips to the left
      {{180, 90}, AnchorCorner::TopLeft, AnchorFit::SwitchAnchor, {130, 50}},  // and upwards
      {{180, 90}, AnchorCorner::TopLeft, AnchorFit::SnapToWindow, {142, 52}},  // pushed in by the margin
      {{20, 50}, AnchorCorner::BottomRight, AnchorFit::SwitchAnchor, {20, 10}},
  };
  for (const auto& r : rows) {
    Point p = Anchored::place(r.at, size, r.corner, r.fit, 8, win);
    EXPECT_EQ(p, r.expected) << r.at.x << "," << r.at.y;
  }
}

}  // namespace
}  // namespace tavrin::framework
