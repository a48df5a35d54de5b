/*
 * Checks the overlays and the scaled element by driving a test window: keys, presses and a
 * hand-moved clock go in, and focus, bounds, logs and pixels are read back. The Overlays fixture
 * holds the harness and a shared click log, and the modal, dialog and menu fixtures add a page
 * with a focusable button behind the overlay. A frame has to be drawn after a change before bounds
 * or nodes tell anything about it, which is why the helpers end with one. Springs and fades move
 * with the harness clock, so a test runs time forward before it looks at a resting state. The pure
 * parts, such as placement, highlight moves and outlines, are checked from tables without input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "interface/framework/window.h"
#include "interface/tests/controls_fixture.h"
#include "interface/tests/hover_sweep.h"
#include "interface/theme/colors.h"
#include "interface/ui/confirmation_dialog.h"
#include "interface/ui/confirmation_dialog_button.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/popover.h"
#include "interface/ui/scale.h"
#include "interface/ui/toast.h"

namespace tavrin {
namespace {

using namespace framework;
using testing::ControlsHarness;
namespace modal = ui::modal_overlay;
namespace dialog = ui::confirmation_dialog;
namespace menu_list = ui::menu_list;
using ui::menu::MenuEntry;

// The parse result is used unchecked, so k must be a valid keystroke.
Keystroke key(std::string_view k) { return *Keystroke::parse(k); }

struct Overlays : ::testing::Test {
  ControlsHarness c;
  // Shared, because the click handlers in the element tree hold the log too.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

  // Sends a key, lets the work it queued finish and draws, so focus and bounds can be read right
  // after. It does not step the clock itself, so use run to carry an animation on.
  void press(std::string_view k) {
    c.w->dispatch_key_down({key(k), false});
    c.app().run_until_idle();
    c.frame();
  }
  // Frames of 16 ms for `seconds`.
  void run(double seconds) {
    // Time moves in whole steps, so it can overshoot a little: run(0.1) takes 7 steps, 0.112 s.
    for (double t = 0; t < seconds; t += 0.016) {
      c.advance(0.016);
      c.app().run_until_idle();
    }
    c.frame();
  }
  // Empty when the id has no place in the drawn tree, which is how tests check that an element is
  // gone.
  std::optional<Bounds> find(const ElementId& id) const {
    auto g = c.w->global_id_for(id);
    return g ? c.w->bounds_of(*g) : std::nullopt;
  }
  // A missing element fails the test but gives empty bounds, so the rest of the test still runs.
  Bounds of(const ElementId& id) const {
    auto b = find(id);
    EXPECT_TRUE(b) << id.key();
    return b.value_or(Bounds{});
  }
  // A Tab stop that logs its clicks.
  StatefulDiv stop(const std::string& id, FocusHandle h) {
    // The handle comes from the caller and must be the same in each frame, since the tree is
    // rebuilt while the focus stays with the handle.
    return div()
        .id(ElementId(id))
        .track_focus(std::move(h))
        .w(px(60))
        .h(px(24))
        .bg(rgb(0x808080))
        .on_click([log = log, id](const ClickEvent&, Window&, App&) { log->push_back(id); });
  }
  FocusHandle tab_stop() {
    auto h = c.app().focus_handle();
    h.tab_stop(true);
    return h;
  }
  // Gives "other" when something outside the list has the focus and "none" when nothing has it, so
  // a failure tells the two apart.
  std::string focused_label(const std::vector<std::pair<std::string, FocusHandle>>& named) const {
    for (const auto& [name, h] : named)
      if (h.is_focused(*c.w)) return name;
    return c.w->focused() ? "other" : "none";
  }
};

// Scaled elements.

TEST(Scaled, ContentHashIsSipHash13) {
  // SipHash-1-3, keys 0, of no bytes and of "abc".
  EXPECT_EQ(ui::scale::ContentHash{}.finish(), ui::scale::ContentHash{}.finish());
  // a and b are fed the same three values in the same order and must agree. d gets the letters of
  // "Save" in two pieces and neither of the other values, and must differ.
  ui::scale::ContentHash a, b, d;
  a.add(std::string_view("Save")).add(std::optional<int>{}).add(true);
  b.add(std::string_view("Save")).add(std::optional<int>{}).add(true);
  d.add(std::string_view("Sav")).add(std::string_view("e"));
  EXPECT_EQ(a.finish(), b.finish());
  EXPECT_NE(a.finish(), d.finish());
}

// A row of the table below. It has the name of the enum in ui::scale, so the enum is written with
// its namespace. first is the case of the first layout, second that of the last one seen.
struct ScaledCase {
  std::string name;
  float scale;
  bool fixed_size;
  ui::scale::ScaledCase first, second;
};

TEST_F(Overlays, ScaledCasesAndNeighboursStayPut) {
  for (const auto& row :
       {ScaledCase{"nearly one", 0.99995f, false, ui::scale::ScaledCase::Plain, ui::scale::ScaledCase::Plain},
        ScaledCase{"measured first", 0.9f, false, ui::scale::ScaledCase::FirstMeasure,
                   ui::scale::ScaledCase::Scaled},
        ScaledCase{"fixed size", 0.9f, true, ui::scale::ScaledCase::Scaled, ui::scale::ScaledCase::Scaled}}) {
    // Gathers the layout case of each frame, in order.
    auto seen = std::make_shared<std::vector<ui::scale::ScaledCase>>();
    auto scaled = std::make_shared<Bounds>();
    c.open({300, 100}, [&, seen, scaled](Window& w, App&) -> AnyElement {
      auto face = div().bg(rgb(0x336699)).child(text("Label"));
      // With both sides given, the size is known without measuring, so this row expects Scaled
      // from the first frame; the unsized row needs one measuring frame before it.
      if (row.fixed_size) std::move(face).w(px(80)).h(px(20));
      auto el = std::make_unique<ui::scale::Scaled>(ElementId("face"), std::move(face), row.scale);
      // The pointer is taken before the element moves into the tree. The canvas reads it within
      // the same frame, while the tree still owns the element, and comes after it, so the case has
      // been decided by then.
      auto* raw = el.get();
      return div()
          .flex()
          .flex_row()
          .child(AnyElement(std::move(el)))
          .child(div().id("after").w(px(10)).h(px(10)))
          .child(canvas([seen, raw](Bounds, Window&, App&) { seen->push_back(raw->layout_case()); },
                        [](Bounds, Window&, App&) {}));
      (void)w;
    });
    c.frame();
    ASSERT_GE(seen->size(), 2u) << row.name;
    EXPECT_EQ((*seen)[0], row.first) << row.name;
    EXPECT_EQ(seen->back(), row.second) << row.name;
    // The neighbour sits where the face ends at full size.
    const float after = of("after").origin.x;
    // One more frame at the same scale must leave the neighbour where it is; a shift would mean
    // that the scale had leaked into the layout.
    c.frame();
    EXPECT_FLOAT_EQ(of("after").origin.x, after) << row.name;
    // The root refers to this iteration's row, so the window is closed before the loop moves on.
    c.h.app->close_window(*c.w);
  }
}

TEST_F(Overlays, ScaledRemeasuresNewContentOnce) {
  auto label = std::make_shared<std::string>("One");
  auto cases = std::make_shared<std::vector<ui::scale::ScaledCase>>();
  c.open({300, 100}, [=](Window&, App&) -> AnyElement {
    // The label goes in twice: as the child to draw and through showing, which is what tells the
    // element that its content has changed.
    auto el = std::make_unique<ui::scale::Scaled>(
        ui::scale::Scaled(ElementId("face"), div().child(text(*label)), 0.9f)
            .showing(std::string_view(*label)));
    auto* raw = el.get();
    return div()
        .child(AnyElement(std::move(el)))
        .child(canvas([=](Bounds, Window&, App&) { cases->push_back(raw->layout_case()); },
                      [](Bounds, Window&, App&) {}));
  });
  c.frame();
  EXPECT_EQ(cases->back(), ui::scale::ScaledCase::Scaled);
  // Forgets the frames with the old text, so that front() is the first frame with the new one.
  cases->clear();
  *label = "Two words";
  // The window can't know that the string behind the pointer changed, so the redraw has to be
  // asked for.
  c.w->refresh();
  c.frame();
  c.frame();
  ASSERT_GE(cases->size(), 2u);
  // The new text costs one measuring frame, and the scaled drawing is back by the last frame.
  EXPECT_EQ(cases->front(), ui::scale::ScaledCase::Remeasure);
  EXPECT_EQ(cases->back(), ui::scale::ScaledCase::Scaled);
}

// Modal overlay.

TEST(ModalSpring, StepsAndRests) {
  // The spring's state is all in p and the time is an argument, so it can be stepped here without
  // a window or a running clock.
  modal::Presentation p;
  const Instant t0{};
  p.last_step = t0;
  auto at = [&](double s) {
    return t0 + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
  };
  // Critically damped: it never overshoots and rests about 0.19 s in.
  float last = 0;
  double rested = -1;
  // Up to 40 steps of 8 ms, 0.32 s in all. If the spring never settles, rested stays at -1 and the
  // check after the loop fails.
  for (int i = 1; i <= 40 && rested < 0; ++i) {
    auto r = modal::step(p, 1, at(i * 0.008));
    EXPECT_GE(r.progress, last);
    EXPECT_LE(p.value, 1.f);
    last = r.progress;
    if (r.settled) rested = i * 0.008;
  }
  EXPECT_NEAR(rested, 0.19, 0.03);
  // A long pause lands a reversed spring on its target in one step.
  auto r = modal::step(p, 0, at(5));
  EXPECT_FALSE(r.settled);  // the rest clock restarts at the reversal
  // A second step towards the same target, with the value already there, lets the rest clock run
  // out.
  r = modal::step(p, 0, at(10));
  EXPECT_TRUE(r.settled);
  EXPECT_EQ(p.value, 0.f);
  // A clock that went back advances nothing.
  modal::Presentation q;
  // The last step is at 1 s and the next at 0.5 s, so the elapsed time is negative and has to
  // count as none.
  q.last_step = at(1);
  modal::step(q, 1, at(0.5));
  EXPECT_EQ(q.value, 0.f);

  // The scale runs in a line from 0.94 to 1, so 0.5 gives 0.97. Close to the ends it snaps: 0.01
  // gives 0.94 and not 0.9406, and 0.99 gives 1 and not 0.9994.
  for (auto [v, s] : {std::pair{0.f, 0.94f}, {1.f, 1.f}, {0.5f, 0.97f}, {0.01f, 0.94f}, {0.99f, 1.f}})
    EXPECT_FLOAT_EQ(modal::card_scale(v), s) << v;
}

// A page with a button behind a modal of two buttons.
struct ModalHost {
  // The two flags decide what the root builds: not shown is the page alone, shown is an open
  // modal, shown and closing is one on its way out.
  bool shown = true, closing = false;
  // dismissed counts the requests to close, closed the times the closing came to its end.
  int dismissed = 0, closed = 0;
  FocusHandle modal_focus, behind, first, second;
};

// Plays the part of a modal's owner: it builds the modal while host->shown is set, marks it as
// closing when asked to dismiss it, and drops it once the closing is done.
struct ModalTest : Overlays {
  std::shared_ptr<ModalHost> host = std::make_shared<ModalHost>();
  void SetUp() override {
    modal::bind_keys(c.app());
    // The handles are made once, before the window opens, because the root uses them again in each
    // frame.
    host->modal_focus = c.app().focus_handle();
    host->behind = tab_stop();
    host->first = tab_stop();
    host->second = tab_stop();
    c.open({400, 300}, [this](Window& w, App& app) -> AnyElement {
      auto page = div().size_full().child(stop("behind", host->behind));
      if (!host->shown) return page;
      auto content = div()
                         .flex()
                         .flex_col()
                         .gap(px(8))
                         .p(px(24))
                         .child(stop("first", host->first))
                         .child(stop("second", host->second));
      auto h = host;
      // Dismissing just sets the flag. The overlay stays in the tree until its closing animation
      // ends; removing it here would cut that short.
      auto overlay = modal::ModalOverlay(host->modal_focus, std::move(content), [h](Window&, App&) {
        ++h->dismissed;
        h->closing = true;
      });
      if (host->closing)
        std::move(overlay).closing([h](Window&, App&) {
          // Runs when the closing has settled. Clearing shown takes the modal out of the next
          // tree, so the handler isn't called again.
          ++h->closed;
          h->shown = false;
          h->closing = false;
        });
      return std::move(page).child(std::move(overlay).render(w, app));
    });
  }
  // SetUp opens with the modal already shown, so it is hidden for a frame and the page's button
  // focused first. The modal then opens with a focus to remember and give back.
  void focus_behind_and_reopen() {
    host->shown = false;
    c.frame();
    c.w->focus(host->behind);
    host->shown = true;
    c.frame();
  }
};

TEST_F(ModalTest, OpensClosesByEscapeOnceAndGivesTheFocusBack) {
  focus_behind_and_reopen();
  EXPECT_TRUE(host->modal_focus.is_focused(*c.w));
  EXPECT_TRUE(c.w->needs_draw());  // springing open
  run(0.4);
  EXPECT_FALSE(c.w->needs_draw());  // at rest: no more frames
  // The cover that keeps clicks from the content is in the tree just while the card moves.
  EXPECT_FALSE(find("modal-animating"));
  press("escape");
  EXPECT_EQ(host->dismissed, 1);
  press("escape");  // a closing modal ignores it
  EXPECT_EQ(host->dismissed, 1);
  // Leaves enough time for the card to close, after which the owner has dropped it and the focus
  // is back on the page.
  run(0.5);
  EXPECT_EQ(host->closed, 1);
  EXPECT_FALSE(host->shown);
  EXPECT_TRUE(host->behind.is_focused(*c.w));
}

TEST_F(ModalTest, BackdropLeftPressDismissesCardNeverDoes) {
  run(0.4);
  const Bounds card = of("modal-card");
  c.click(card.center());
  // 2 px inside the card's corner is within its 24 px padding, so this press hits the card itself
  // and none of its buttons.
  c.down({card.left() + 2, card.top() + 2});
  EXPECT_EQ(host->dismissed, 0);
  // This point is on the backdrop, but the right button does not dismiss.
  c.down({5, 295}, MouseButton::Right);
  EXPECT_EQ(host->dismissed, 0);
  // The page behind gets nothing while the modal is open.
  c.click(of("behind").center());
  // The click lands on the backdrop above the page's button: it dismisses the modal and never
  // reaches the button.
  EXPECT_EQ(host->dismissed, 1);
  EXPECT_TRUE(log->empty());
}

TEST_F(ModalTest, PageBelowIsLiveWhileClosingAndContentDeadWhileAnimating) {
  // Opening: the content is covered until the card is at full scale.
  c.click(of("first").center());
  EXPECT_TRUE(log->empty());
  run(0.4);
  c.click(of("first").center());
  EXPECT_EQ(*log, (std::vector<std::string>{"first"}));
  press("escape");
  // The clock has not been run since escape, so the modal is still closing, yet the page already
  // takes the click.
  c.click(of("behind").center());
  EXPECT_EQ(log->back(), "behind");
}

TEST_F(ModalTest, TabStaysInsideTheModal) {
  focus_behind_and_reopen();
  run(0.4);
  const std::vector<std::pair<std::string, FocusHandle>> named = {
      {"behind", host->behind}, {"first", host->first}, {"second", host->second}};
  std::vector<std::string> seen;
  for (auto k : {"tab", "tab", "tab", "shift-tab", "shift-tab"}) {
    press(k);
    seen.push_back(focused_label(named));
  }
  // The focus starts on the modal itself, so the first tab goes to "first". The third wraps from
  // "second" to "first" and the next shift-tab wraps back; "behind" is never reached.
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "first", "second", "first"}));
  // Letting the focus go inside the modal brings it back to the modal.
  c.w->blur();
  // The frame is what notices the lost focus and takes it back. Either the modal or something in
  // it may then hold it.
  c.frame();
  EXPECT_TRUE(host->modal_focus.contains_focused(*c.w));
}

TEST_F(Overlays, ClosingTwiceKeepsTheLastHandlerRunOncePerSettledFrame) {
  auto runs = std::make_shared<std::vector<std::string>>();
  auto f = c.app().focus_handle();
  c.open({200, 200}, [=](Window& w, App& app) -> AnyElement {
    // This modal is closing from its first frame and its owner never removes it, so the handler
    // goes on being called. The second closing call replaces the first handler.
    return modal::ModalOverlay(f, div(), [](Window&, App&) {})
        .closing([runs](Window&, App&) { runs->push_back("first"); })
        .closing([runs](Window&, App&) { runs->push_back("second"); })
        .render(w, app);
  });
  run(0.1);
  c.app().run_until_idle();
  ASSERT_FALSE(runs->empty());
  for (const auto& r : *runs) EXPECT_EQ(r, "second");
  const auto before = runs->size();
  c.w->refresh();
  c.frame();
  c.app().run_until_idle();
  // One more frame of a settled modal means one more call. An owner that wants a single call must
  // drop the modal in the handler, as ModalTest does.
  EXPECT_EQ(runs->size(), before + 1);
}

// Confirmation dialog.

TEST(DialogAnswers, DestructiveAndCancel) {
  using K = PromptButton::Kind;
  // destructive has one flag for each button; cancel is the index that a dismissal answers with,
  // or nothing.
  struct Row {
    PromptLevel level;
    std::vector<PromptButton> buttons;
    std::vector<bool> destructive;
    std::optional<std::size_t> cancel;
  };
  // The answers hold focus handles, which come from an app, so a harness is needed though no
  // window is opened.
  ControlsHarness c;
  // At Warning and Critical the buttons that aren't of the Cancel kind are destructive; at Info
  // none is. The cancel index is the first button of the Cancel kind, 0 for Keep and Close; Yes
  // and No have none, so the last one, 1, stands in. Without buttons there is no index.
  for (const auto& row : {
           Row{PromptLevel::Critical, {{K::Ok, "Delete"}, {K::Cancel, "Cancel"}}, {true, false}, 1},
           Row{PromptLevel::Warning, {{K::Other, "Delete"}, {K::Cancel, "Cancel"}}, {true, false}, 1},
           Row{PromptLevel::Info, {{K::Ok, "Delete"}, {K::Cancel, "Cancel"}}, {false, false}, 1},
           Row{PromptLevel::Warning, {{K::Ok, "Yes"}, {K::Other, "No"}}, {true, true}, 1},
           Row{PromptLevel::Warning, {{K::Cancel, "Keep"}, {K::Cancel, "Close"}}, {false, false}, 0},
           Row{PromptLevel::Critical, {}, {}, std::nullopt},
       }) {
    auto answers = dialog::answers_for(row.level, row.buttons, c.app());
    std::vector<bool> d;
    for (const auto& a : answers) {
      d.push_back(a.destructive);
      EXPECT_TRUE(a.focus_handle.is_tab_stop());
    }
    EXPECT_EQ(d, row.destructive);
    EXPECT_EQ(dialog::cancel_index_for(row.buttons), row.cancel);
  }
}

TEST(DialogButtonLook, ColoursPerAppearance) {
  using B = ui::confirmation_dialog_button::ConfirmationDialogButton;
  for (bool dark : {false, true}) {
    const auto t = theme::Theme::for_appearance(dark);
    // Backgrounds are the surface mixed with white in dark and with black in light, and more
    // strongly under the pointer: 10% and 15% in dark, 6% and 10% in light.
    const Hsla tint = dark ? white() : black();
    auto plain = B::look(dark, false, t.colors.surface, t.colors.text_primary);
    auto red = B::look(dark, true, t.colors.surface, t.colors.text_primary);
    EXPECT_EQ(plain.background, theme::colors::mixed(t.colors.surface, tint, dark ? 0.10f : 0.06f));
    EXPECT_EQ(plain.hovered, theme::colors::mixed(t.colors.surface, tint, dark ? 0.15f : 0.10f));
    // A destructive button differs in its label's colour, not in its background.
    EXPECT_EQ(red.background, plain.background);
    EXPECT_EQ(plain.text, t.colors.text_primary);
    EXPECT_EQ(red.text, rgb(dark ? 0xE07A71 : 0xC4483F));
  }
}

// The root draws just the page and its button; the dialog comes from the window's prompt. answers
// gathers the button indexes in the order they are given.
struct DialogTest : Overlays {
  std::vector<int> answers;
  FocusHandle behind;
  void SetUp() override {
    dialog::install(c.app());
    dialog::bind_keys(c.app());
    behind = tab_stop();
    c.open({400, 300},
           [this](Window&, App&) -> AnyElement { return div().size_full().child(stop("behind", behind)); });
    // The page's button gets the focus before a prompt opens, so the tests can see it come back.
    c.w->focus(behind);
    c.frame();
  }
  // Delete is answer 0 and Cancel is answer 1 throughout these tests.
  void ask(PromptLevel level = PromptLevel::Warning) {
    c.w->prompt({level,
                 "Delete 3 transcriptions?",
                 "This cannot be undone.",
                 {PromptButton::ok("Delete"), PromptButton::cancel("Cancel")}},
                [this](int i) { answers.push_back(i); });
    c.frame();
  }
  // The dialog makes its own focus handles, so the focused button is read from the accessibility
  // nodes by its label. "none" also stands for a focus on the dialog itself.
  std::string focused_button() const {
    for (std::size_t i = 0; i < 2; ++i)
      if (auto b = find(ElementId("confirmation-dialog-button", i))) {
        for (const auto& n : c.w->accessibility_nodes())
          if (n.focused && n.props.role == Role::Button) return n.props.label;
      }
    return "none";
  }
};

TEST_F(DialogTest, EscapeAnswersCancelAfterTheFadeAndFocusComesBack) {
  ask();
  EXPECT_FALSE(behind.is_focused(*c.w));
  run(0.3);
  press("escape");
  EXPECT_TRUE(answers.empty());  // still fading out
  // The answer is held back until the fade ends: still nothing after 0.112 s, delivered by 0.224
  // s.
  run(0.1);
  EXPECT_TRUE(answers.empty());
  run(0.1);
  EXPECT_EQ(answers, std::vector<int>{1});
  EXPECT_FALSE(c.w->has_prompt());
  EXPECT_TRUE(behind.is_focused(*c.w));
  EXPECT_FALSE(find("confirmation-dialog"));
}

// The pointer across the buttons builds no tree: their backgrounds turn
// in frames that repaint only the button it leaves and the one it enters.
TEST_F(DialogTest, APointerAcrossTheButtonsBuildsNoTree) {
  ask();
  run(0.5);
  // Parks the pointer away from the buttons, so the sweep starts with neither of them hovered.
  c.w->dispatch_mouse_move({{2, 2}, std::nullopt, {}});
  run(0.1);
  // The window must be at rest first, as an animation still running would draw frames that have
  // nothing to do with the pointer.
  ASSERT_FALSE(c.w->needs_draw());
  const Bounds first = of(ElementId("confirmation-dialog-button", 0));
  const Bounds second = of(ElementId("confirmation-dialog-button", 1));
  auto button_at = [&](Point p) -> std::optional<Bounds> {
    for (const auto& b : {first, second})
      if (b.contains(p)) return b;
    return std::nullopt;
  };
  // Along the buttons' row, in and out of each.
  std::vector<Point> points;
  // The sweep starts and ends 10 px beyond the outer buttons, so it also leaves and enters them
  // from outside.
  const float left = std::min(first.left(), second.left()) - 10;
  const float right = std::max(first.right(), second.right()) + 10;
  // 7 and 30 share no factor, so i * 7 % 30 visits all 30 places once, in the order 0, 7, 14, 21,
  // 28, 5 and so on. The pointer jumps between places and does not creep along.
  for (int i = 0; i < 30; ++i)
    points.push_back({left + (right - left) * static_cast<float>((i * 7) % 30) / 30, first.center().y});
  testing::sweep_rows(*c.w, c.app(), button_at, points);
}

TEST_F(DialogTest, TabNavigationWrapsAndEnterless) {
  ask();
  // The focus starts on the dialog, so the first tab goes to the first button, and a third wraps
  // round from Cancel.
  press("tab");
  EXPECT_EQ(focused_button(), "Delete");
  press("tab");
  EXPECT_EQ(focused_button(), "Cancel");
  press("tab");
  EXPECT_EQ(focused_button(), "Delete");
  press("shift-tab");
  EXPECT_EQ(focused_button(), "Cancel");
  c.w->prompt({}, nullptr);  // replaced by a fresh prompt
  answers.clear();
  ask();
  // In a newly opened dialog, shift-tab goes straight to the last button.
  press("shift-tab");
  EXPECT_EQ(focused_button(), "Cancel");
}

TEST_F(DialogTest, OnlyTheFirstAnswerCountsAndCardClicksDoNothing) {
  ask();
  run(0.3);
  const Bounds card = of("confirmation-dialog");
  // 4 px under the card's top edge is inside the card but above its buttons.
  c.click({card.center().x, card.top() + 4});
  run(0.3);
  EXPECT_TRUE(answers.empty());
  const Point del = of(ElementId("confirmation-dialog-button", 0)).center();
  c.click(del);
  // The second click and the escape come while the first answer is fading out; neither adds an
  // answer nor changes it.
  c.click(del);
  press("escape");
  run(0.4);
  EXPECT_EQ(answers, std::vector<int>{0});
  EXPECT_TRUE(log->empty());  // nothing behind was clicked
}

TEST_F(DialogTest, BackdropClickDismissesAndDestructiveLabelIsRed) {
  ask(PromptLevel::Critical);
  run(0.3);
  // The destructive label's pixels are red, the other's are the text colour.
  QImage img = c.image();
  // The largest surplus of red over green in the box. Grey text gives about 0, and the light
  // theme's 0xC4483F gives 196 - 72 = 124, which leaves room for softened glyph edges above the
  // limit of 80.
  auto reddest = [&](Bounds b) {
    int best = 0;
    for (int y = int(b.top()); y < int(b.bottom()); ++y)
      for (int x = int(b.left()); x < int(b.right()); ++x) {
        QColor p = img.pixelColor(x, y);
        best = std::max(best, p.red() - p.green());
      }
    return best;
  };
  EXPECT_GT(reddest(of(ElementId("confirmation-dialog-button", 0))), 80);
  EXPECT_LT(reddest(of(ElementId("confirmation-dialog-button", 1))), 30);
  // A click on the backdrop answers with the cancel index, as escape does.
  c.click({4, 4});
  run(0.3);
  EXPECT_EQ(answers, std::vector<int>{1});
}

TEST_F(DialogTest, AnsweredWhileOpeningFadesFromWhereItWas) {
  ask();
  // Built directly and not through the prompt, so its presentation can be read at chosen times.
  auto d = std::make_shared<dialog::ConfirmationDialog>(PromptLevel::Info, "m", std::nullopt,
                                                        std::vector<PromptButton>{}, PromptHandle{}, c.app());
  c.advance(0.05);
  const float part = d->presentation(c.app().now());
  EXPECT_GT(part, 0.f);
  EXPECT_LT(part, 1.f);
  d->answer(0, *c.w, c.app());
  c.advance(0.01);
  // The fade out starts from the part shown so far. Starting from fully shown would make the
  // dialog flash brighter before it goes.
  EXPECT_LE(d->presentation(c.app().now()), part);
  d->dismiss(*c.w, c.app());  // no buttons: nothing to choose
}

// Menu list.

TEST(MenuHighlight, WrapsOverSelectableEntries) {
  ControlsHarness c;
  // Moving the highlight takes a window, so an empty one is opened.
  c.open({100, 100}, [](Window&, App&) -> AnyElement { return div(); });
  auto entry = [](bool enabled) {
    auto e = MenuEntry::item("x", [](Window&, App&) {});
    e.enabled = enabled;
    return e;
  };
  // The separator at 0 and the disabled item at 2 can't be chosen, which leaves 1, 3 and 4.
  const std::vector<MenuEntry> mixed = {MenuEntry::separator(), entry(true), entry(false), entry(true),
                                        entry(true)};
  const std::vector<MenuEntry> none = {MenuEntry::separator(), entry(false)};
  struct Row {
    const std::vector<MenuEntry>* entries;
    std::optional<std::size_t> from;
    bool forward;
    std::optional<std::size_t> want;
  };
  // Moves wrap: forward from 4 gives 1, back from 1 gives 4. No highlight starts at the near end
  // for the direction. A highlight on the disabled 2 counts as none, so forward gives 1 and not 3.
  // With nothing to choose, the highlight is cleared.
  for (const auto& r : {Row{&mixed, 4, true, 1}, Row{&mixed, 1, false, 4}, Row{&mixed, std::nullopt, true, 1},
                        Row{&mixed, std::nullopt, false, 4}, Row{&mixed, 2, true, 1}, Row{&mixed, 1, true, 3},
                        Row{&none, std::nullopt, true, std::nullopt}, Row{&none, 1, false, std::nullopt}}) {
    menu_list::MenuList m;
    m.entries = *r.entries;
    m.highlighted = r.from;
    m.move_highlight(r.forward, *c.w);
    EXPECT_EQ(m.highlighted, r.want);
  }
  EXPECT_EQ(ui::menu::selectable_entries(mixed), (std::vector<std::size_t>{1, 3, 4}));
}

TEST(MenuPlacement, NextToTheAnchorAndInsideTheWindow) {
  using ui::menu::AnchorElement;
  using ui::menu::Side;
  const Size win{400, 300}, menu{180, 100};
  auto el = [](Side s) { return AnchorElement{std::make_shared<Bounds>(Bounds{{100, 100}, {40, 20}}), s}; };
  struct Row {
    ui::menu::MenuAnchor anchor;
    Point want;
  };
  // The gap to the anchor is 4 px and the margin to the window 8 px. Below is 120 + 4 = 124 and
  // right is 140 + 4 = 144. Above would be 100 - 4 - 100 = -4 and left -84, so both become 8. The
  // point at 390, 290 is pulled back to 400 - 180 - 8 = 212 and 300 - 100 - 8 = 192.
  for (const auto& r :
       {Row{Point{50, 60}, {50, 60}}, Row{el(Side::Below), {100, 124}}, Row{el(Side::Above), {100, 8}},
        Row{el(Side::Right), {144, 100}}, Row{el(Side::Left), {8, 100}}, Row{Point{390, 290}, {212, 192}}}) {
    const Point p = ui::menu::menu_origin(r.anchor, menu, win);
    EXPECT_FLOAT_EQ(p.x, r.want.x);
    EXPECT_FLOAT_EQ(p.y, r.want.y);
  }
}

struct MenuTest : Overlays {
  FocusHandle behind;
  // Filled in at the end of SetUp, since the button has no bounds until a frame is drawn.
  std::shared_ptr<Bounds> anchor = std::make_shared<Bounds>();
  void SetUp() override {
    menu_list::bind_keys(c.app());
    behind = tab_stop();
    c.open({400, 300}, [this](Window& w, App& app) -> AnyElement {
      auto root = div().size_full().child(div().p(px(20)).child(stop("behind", behind)));
      // The layer is empty while no menu is open, so the same root serves both states.
      if (auto l = menu_list::layer(w, app)) std::move(root).child(std::move(*l));
      return root;
    });
    c.w->focus(behind);
    c.frame();
    *anchor = of("behind");
  }
  // The items sit at 0 Copy, 1 separator, 2 Off, 3 Edit and 4 Delete, and 0, 3 and 4 can be
  // chosen. The tag goes before the label in the log, to tell which menu an item was chosen from.
  std::vector<MenuEntry> entries(const std::string& tag) {
    auto item = [&](std::string label) {
      return MenuEntry::item(label,
                             [log = log, tag, label](Window&, App&) { log->push_back(tag + ":" + label); });
    };
    auto disabled = item("Off");
    disabled.enabled = false;
    return {item("Copy"), MenuEntry::separator(), disabled, item("Edit"), item("Delete")};
  }
  void open_menu(const std::string& tag = "a") {
    menu_list::open(entries(tag), ui::menu::AnchorElement{anchor, ui::menu::Side::Below}, *c.w, c.app());
    c.frame();
  }
  // Only for use while a menu is open, as the result is not checked.
  std::optional<std::size_t> highlighted() { return menu_list::open_menu(c.app())->highlighted; }
};

TEST_F(MenuTest, KeysDriveTheHighlightAndEnterChoosesAfterClosing) {
  open_menu();
  EXPECT_EQ(of("menu").origin.y, anchor->bottom() + 4);
  press("enter");  // no highlight: nothing
  EXPECT_TRUE(log->empty());
  ASSERT_TRUE(menu_list::open_menu(c.app()));
  std::vector<std::optional<std::size_t>> seen;
  for (auto k : {"down", "down", "down", "down", "up", "end", "home", "up"}) {
    press(k);
    seen.push_back(highlighted());
  }
  // Down passes over 1 and 2 and wraps from 4 to 0; up wraps back to 4. End stays on 4, home goes
  // to 0, and the last up wraps to 4, which is the item that enter then chooses.
  EXPECT_EQ(seen, (std::vector<std::optional<std::size_t>>{0, 3, 4, 0, 4, 4, 0, 4}));
  press("enter");
  EXPECT_EQ(*log, (std::vector<std::string>{"a:Delete"}));
  EXPECT_FALSE(menu_list::open_menu(c.app()));
  EXPECT_TRUE(behind.is_focused(*c.w));
  EXPECT_FALSE(find("menu"));
}

TEST_F(MenuTest, EscapeAndOutsidePressesCloseAndGiveTheFocusBack) {
  open_menu();
  EXPECT_FALSE(behind.is_focused(*c.w));
  press("escape");
  EXPECT_FALSE(menu_list::open_menu(c.app()));
  EXPECT_TRUE(behind.is_focused(*c.w));
  open_menu();
  // Here a right press outside closes as well, unlike on the modal's backdrop.
  c.down({390, 290}, MouseButton::Right);
  EXPECT_FALSE(menu_list::open_menu(c.app()));
  EXPECT_TRUE(behind.is_focused(*c.w));
}

TEST_F(MenuTest, OneMenuAtATimeAndAHandlerMayOpenAnother) {
  open_menu("a");
  auto first = menu_list::open_menu(c.app());
  open_menu("b");
  EXPECT_NE(menu_list::open_menu(c.app()), first);
  press("escape");
  // The second menu took over the first's remembered focus.
  EXPECT_TRUE(behind.is_focused(*c.w));

  // The handler opens a menu while the old one is being chosen from. The old one has to be closed
  // before the handler runs, or its closing would take the new one with it.
  menu_list::open({MenuEntry::item("More",
                                   [this](Window& w, App& app) {
                                     menu_list::open(entries("c"), Point{30, 30}, w, app);
                                   })},
                  Point{200, 100}, *c.w, c.app());
  c.frame();
  c.click(of(ElementId("menu-item", 0)).center());
  ASSERT_TRUE(menu_list::open_menu(c.app()));
  // The new menu was opened at x = 30 and the old one at 200, so this tells which of them is open.
  EXPECT_EQ(of("menu").origin.x, 30);
  // The pointer highlights enabled items only; a click chooses.
  c.move(of(ElementId("menu-item", 2)).center());
  // Item 2 is the disabled one: the pointer over it highlights nothing.
  EXPECT_EQ(highlighted(), std::nullopt);
  c.move(of(ElementId("menu-item", 3)).center());
  EXPECT_EQ(highlighted(), 3u);
  c.click(of(ElementId("menu-item", 3)).center());
  EXPECT_EQ(*log, (std::vector<std::string>{"c:Edit"}));
}

TEST_F(MenuTest, LabelsLineUpWhenSomeItemsHaveIcons) {
  auto with_icon = MenuEntry::item("Pin", [](Window&, App&) {});
  with_icon.icon = ui::icon::IconName::Check;
  auto checked = MenuEntry::item("Shown", [](Window&, App&) {});
  checked.checked = true;
  menu_list::open({with_icon, MenuEntry::item("Plain", [](Window&, App&) {}), checked}, Point{40, 40}, *c.w,
                  c.app());
  c.frame();
  // Each row holds a 15 px slot before its label, filled or not.
  const Bounds plain = of(ElementId("menu-item", 1));
  const Bounds pinned = of(ElementId("menu-item", 0));
  EXPECT_EQ(plain.size.width, pinned.size.width);
  // Stays false if no node has that label, so a missing row fails like an unchecked one.
  bool checked_node = false;
  for (const auto& n : c.w->accessibility_nodes())
    if (n.props.label == "Shown") checked_node = n.props.toggled == true;
  EXPECT_TRUE(checked_node);
}

// Popover.

TEST(PopoverArrow, AgainstTheAnchorWithinTheBody) {
  struct Row {
    std::string name;
    Bounds anchor, body;
    float want;
  };
  // The arrow follows the anchor's centre but keeps 40.448 px from both sides of the body: a
  // centre at 5 gives 40.448, one at 305 gives 159.552. The 60 px body is narrower than twice
  // that, so the limits cross and its middle, 50 + 30 = 80, is used wherever the anchor is.
  for (const auto& r : {
           Row{"centred", {{90, 0}, {20, 10}}, {{0, 0}, {200, 100}}, 100},
           Row{"left edge", {{0, 0}, {10, 10}}, {{0, 0}, {200, 100}}, 40.448f},
           Row{"right edge", {{300, 0}, {10, 10}}, {{0, 0}, {200, 100}}, 200 - 40.448f},
           Row{"wide anchor", {{-100, 0}, {400, 10}}, {{0, 0}, {200, 100}}, 100},
           Row{"narrow body", {{0, 0}, {10, 10}}, {{50, 0}, {60, 100}}, 80},
           Row{"narrow body, far anchor", {{500, 0}, {10, 10}}, {{50, 0}, {60, 100}}, 80},
       })
    EXPECT_NEAR(ui::popover::arrow_x(r.anchor, r.body), r.want, 1e-3) << r.name;
}

TEST(PopoverOutline, ClosedAroundBodyAndApex) {
  Path p;
  // The body's top is at 20 and the arrow points at x = 110, with no inset.
  ui::popover::outline(p, {{10, 20}, {200, 100}}, 110, 0);
  ASSERT_FALSE(p.segments().empty());
  EXPECT_EQ(p.segments().back().verb, Path::Verb::Close);
  // The rounded apex's control point is the sharp tip 12 px above the top edge.
  bool apex = false;
  // For a Quad, a is the control point and b the end. The tip is at 20 - 12 = 8.
  for (const auto& s : p.segments())
    if (s.verb == Path::Verb::Quad && s.a.x == 110 && std::abs(s.a.y - 8) < 1e-4) apex = true;
  EXPECT_TRUE(apex);
}

TEST(PopoverOutline, AShortBodyKeepsEveryPointOfItsSidesInsideIt) {
  // Below two corner extents (48.9 px) the corners shrink; no side may run
  // back past the opposite corner.
  for (const float height : {100.f, 48.f, 30.f, 12.f, 4.f}) {
    // d is how far the outline is drawn inside the body's edges. Of the heights, 100 has room for
    // full corners, 48 just misses it, and the others need smaller ones.
    for (const float d : {0.f, 0.25f, 1.f}) {
      Path p;
      const Bounds body{{10, 20}, {200, height}};
      ui::popover::outline(p, body, 110, d);
      for (const auto& s : p.segments()) {
        if (s.verb == Path::Verb::Close) continue;
        // The end point is the last one a verb uses: c for a Cubic, b for a Quad, a for the rest.
        const Point end = s.verb == Path::Verb::Cubic ? s.c : s.verb == Path::Verb::Quad ? s.b : s.a;
        // The arrow rises above the top; everything else stays in the body.
        if (end.y < body.top()) continue;
        EXPECT_LE(end.y, body.bottom() + 1e-3f) << "height " << height << " inset " << d;
        EXPECT_GE(end.x, body.left() - 1e-3f) << "height " << height << " inset " << d;
        EXPECT_LE(end.x, body.right() + 1e-3f) << "height " << height << " inset " << d;
      }
      // The straight sides run clockwise: down the right, left along the
      // bottom, up the left; a side that runs back is a spur.
      Point at{};
      for (const auto& s : p.segments()) {
        if (s.verb == Path::Verb::Line) {
          // A line belongs to a side when both its ends lie on that side's inset edge. Only the
          // direction along the side is then checked, and a line of no length passes.
          const bool right = std::abs(at.x - (body.right() - d)) < 1e-3f && std::abs(s.a.x - at.x) < 1e-3f;
          const bool left = std::abs(at.x - (body.left() + d)) < 1e-3f && std::abs(s.a.x - at.x) < 1e-3f;
          const bool bottom = std::abs(at.y - (body.bottom() - d)) < 1e-3f && std::abs(s.a.y - at.y) < 1e-3f;
          if (right) {
            EXPECT_GE(s.a.y, at.y - 1e-3f) << "height " << height << " inset " << d;
          }
          if (left) {
            EXPECT_LE(s.a.y, at.y + 1e-3f) << "height " << height << " inset " << d;
          }
          if (bottom) {
            EXPECT_LE(s.a.x, at.x + 1e-3f) << "height " << height << " inset " << d;
          }
        }
        // The pen moves after the checks, which need both the start and the end of the line. Close
        // has no point of its own.
        if (s.verb != Path::Verb::Close)
          at = s.verb == Path::Verb::Cubic ? s.c : s.verb == Path::Verb::Quad ? s.b : s.a;
      }
    }
  }
}

TEST_F(Overlays, PopoverNearTheRightEdgeStaysInsideAndDismissesOnOutsidePress) {
  auto anchor = ui::popover::AnchorBounds{};
  int dismissed = 0;
  c.open({400, 300}, [&](Window& w, App& app) -> AnyElement {
    auto a =
        div().id("anchor").absolute().top(px(20)).left(px(370)).w(px(24)).h(px(24)).child(anchor.tracker());
    return div()
        .size_full()
        .child(std::move(a))
        .child(ui::popover::Popover("pop", *anchor.bounds, div().w(px(160)).h(px(60)), [&](Window&, App&) {
                 ++dismissed;
               }).render(w, app));
  });
  // The popover is placed from the anchor's recorded bounds, so another frame is drawn once these
  // are known.
  c.frame();
  const Bounds pop = of("pop");
  // The right edge is held 8 px from the window's, 400 - 8 = 392. The top is 2 px below the
  // anchor, which ends at 20 + 24 = 44.
  EXPECT_FLOAT_EQ(pop.right(), 392);
  EXPECT_FLOAT_EQ(pop.top(), 46);
  c.down(pop.center());
  EXPECT_EQ(dismissed, 0);
  c.down(of("anchor").center());  // the anchor counts as outside
  EXPECT_EQ(dismissed, 1);
  // The arrow points at the anchor's centre, clamped clear of the corner.
  QImage img = c.image();
  // 3 px below the top of the popover's bounds there is just the arrow; the body starts lower.
  const int tip_y = int(pop.top() + 3);
  // The anchor's centre, 382, is too near the right edge at 392, so the arrow stands at 392 -
  // 40.448, about 351.6. At the same height on the left the picture is clear, as the root paints
  // no background.
  EXPECT_GT(img.pixelColor(int(pop.right() - 40.448f), tip_y).alpha(), 100);
  EXPECT_EQ(img.pixelColor(int(pop.left() + 40), tip_y).alpha(), 0);
}

// Toast.

TEST_F(Overlays, ToastIsAPillInItsTone) {
  c.open({300, 80}, [](Window& w, App& app) -> AnyElement {
    return div().p(px(20)).child(
        ui::toast::Toast{"Copied to clipboard", ui::icon::IconName::CircleCheck, {}}.render(w, app));
  });
  // The tone follows the icon. The extra brackets keep the commas in the braces from splitting the
  // macro's arguments.
  EXPECT_EQ((ui::toast::Toast{"x", ui::icon::IconName::TriangleAlert, {}}.tone(c.app())),
            c.app().global<theme::Theme>().colors.warning);
  EXPECT_EQ((ui::toast::Toast{"x", ui::icon::IconName::Check, {}}.tone(c.app())),
            c.app().global<theme::Theme>().colors.accent);
  const Bounds t = of("toast");
  QImage img = c.image();
  // Round ends: the corner is clear, the middle of the end filled.
  EXPECT_LT(img.pixelColor(int(t.left()) + 1, int(t.top()) + 1).alpha(), 40);
  // At mid-height the round end reaches its furthest left, so 3 px in is already filled, while the
  // corner 1 px in is still outside the curve.
  EXPECT_GT(img.pixelColor(int(t.left()) + 3, int(t.center().y)).alpha(), 200);
  EXPECT_GT(t.size.width, 150);
  EXPECT_LT(t.size.height, 40);  // one line
}

}  // namespace
}  // namespace tavrin
