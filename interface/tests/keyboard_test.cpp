/*
 * Checks how a window turns keys into actions, clicks, focus moves and typed text. The first tests
 * try keystroke parsing, keymap matching and the action registry on their own. The rest share a
 * fixture: each opens a window on a small element tree, sets a focus, draws, then dispatches keys
 * and compares what the listeners left in a shared log or counter. The draw between a change of
 * focus and the next key matters in most of them, as elements, contexts and listeners come from
 * the drawn tree. The last test sends Qt events to the platform window, so that input method text
 * takes its real route to an input handler.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWindow>

#include "interface/framework/platform_window.h"
#include "testing/interface_harness.h"

namespace tavrin::framework {
namespace {

TAVRIN_ACTION(Save, "editor::Save");
TAVRIN_ACTION(Close, "editor::Close");
TAVRIN_ACTION(Quit, "tavrin::Quit");
TAVRIN_ACTION(Dismiss, "modal::DismissModal");

// Dereferences the parse result unchecked, so the text must be a valid keystroke. The false marks
// a fresh press, not a repeat of a held key.
KeyDownEvent key(std::string_view k) { return {*Keystroke::parse(k), false}; }

TEST(Keystroke, Parses) {
  struct Row {
    const char* text;
    Modifiers mods;
    const char* key;
  };
  // The flags stand in the order ctrl, alt, shift, cmd, with one more that no row sets. "cmd" and
  // "super" give the same flag, and "Left" is lowered to "left". A dash in last place is the key
  // itself: "ctrl--" is ctrl with "-", and "-" alone has no modifiers.
  const Row rows[] = {
      {"ctrl-shift-s", {true, false, true, false, false}, "s"},
      {"escape", {}, "escape"},
      {"cmd-,", {false, false, false, true, false}, ","},
      {"super-q", {false, false, false, true, false}, "q"},
      {"alt-Left", {false, true, false, false, false}, "left"},
      {"ctrl--", {true, false, false, false, false}, "-"},
      {"-", {}, "-"},
  };
  for (const auto& r : rows) {
    auto k = Keystroke::parse(r.text);
    ASSERT_TRUE(k) << r.text;
    EXPECT_EQ(k->modifiers, r.mods) << r.text;
    EXPECT_EQ(k->key, r.key) << r.text;
  }
  // An unknown modifier makes the whole text fail instead of being dropped, and empty text gives
  // no keystroke.
  EXPECT_FALSE(Keystroke::parse("hyper-x"));
  EXPECT_FALSE(Keystroke::parse(""));
}

TEST(Keymap, DeeperContextThenLaterRegistrationWins) {
  Keymap km;
  // Save and Dismiss share both key and context, so only their order of registration can rank
  // them. Swapping the two would change the expected lists below.
  km.add({KeyBinding("ctrl-w", Quit{}), KeyBinding("ctrl-w", Close{}, "Editor"),
          KeyBinding("ctrl-w", Save{}, "Pane"), KeyBinding("ctrl-w", Dismiss{}, "Pane"),
          KeyBinding("ctrl-k ctrl-s", Save{})});
  struct Row {
    std::vector<std::string> path;
    std::vector<std::string> expected;
  };
  // A path runs from the outermost context to the innermost. For Pane then Editor, Editor is
  // deeper, so Close leads; Pane follows with Dismiss before Save, as it was added later; Quit has
  // no context and comes last. With the path reversed, Close drops behind both Pane bindings.
  const Row rows[] = {
      {{}, {"tavrin::Quit"}},
      {{"Workspace"}, {"tavrin::Quit"}},
      {{"Workspace", "Pane"}, {"modal::DismissModal", "editor::Save", "tavrin::Quit"}},
      {{"Pane", "Editor"}, {"editor::Close", "modal::DismissModal", "editor::Save", "tavrin::Quit"}},
      {{"Editor", "Pane"}, {"modal::DismissModal", "editor::Save", "editor::Close", "tavrin::Quit"}},
  };
  for (const auto& r : rows) {
    std::vector<KeyContext> path;
    for (auto& p : r.path) path.push_back(KeyContext::parse(p));
    auto m = km.match({*Keystroke::parse("ctrl-w")}, path);
    std::vector<std::string> names;
    for (auto* b : m.bindings) names.emplace_back(b->action->name());
    EXPECT_EQ(names, r.expected);
  }
  // Ctrl+K alone is only the first half of a sequence: the match reports that more may follow and
  // offers no binding yet.
  auto first = km.match({*Keystroke::parse("ctrl-k")}, {});
  EXPECT_TRUE(first.pending);
  EXPECT_TRUE(first.bindings.empty());
  // A sequence with a keystroke that does not parse binds nothing, not its first half.
  Keymap bad;
  bad.add({KeyBinding("ctrl-j hyper-x", Quit{})});
  EXPECT_EQ(bad.size(), 0u);
  // match takes all the keystrokes so far, not just the newest, so the caller has to keep the
  // earlier ones while a sequence is pending.
  auto both = km.match({*Keystroke::parse("ctrl-k"), *Keystroke::parse("ctrl-s")}, {});
  ASSERT_EQ(both.bindings.size(), 1u);
  EXPECT_EQ(both.bindings[0]->action->name(), "editor::Save");
}

TEST(Actions, UnitActionsByName) {
  ActionRegistry r;
  r.add<Save>();
  r.add<Quit>();
  // Building by name gives a new action that still carries its name, as does its clone. A name
  // that was not registered gives an empty result, not a default action.
  auto a = r.build("tavrin::Quit");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name(), "tavrin::Quit");
  EXPECT_EQ(a->boxed_clone()->name(), "tavrin::Quit");
  EXPECT_FALSE(r.build("tavrin::Nothing"));
  EXPECT_EQ(r.names(), (std::vector<std::string>{"editor::Save", "tavrin::Quit"}));
}

class Keyboard : public ::testing::Test {
 protected:
  testing::InterfaceHarness h;
  // Shared, because the listeners are copied into views and into the application; each copy of the
  // pointer must lead to the one vector the test reads.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
};

TEST_F(Keyboard, ActionsRunCaptureThenBubbleAlongTheFocusPath) {
  FocusHandle inner = h.app->focus_handle();
  // Makes a listener that logs its label. It does nothing to stop or pass on the action, so the
  // order seen in the log is the window's own default.
  auto rec = [log = log](std::string s) {
    return [log, s](const Save&, Window&, App&) { log->push_back(s); };
  };
  h.app->bind_keys({KeyBinding("ctrl-s", Save{}, "Editor"), KeyBinding("ctrl-q", Quit{})});
  h.app->on_action<Quit>([log = log](const Quit&, App&) { log->push_back("app quit"); });
  auto& w = h.open({100, 100}, [=](Window&, App&) -> AnyElement {
    return div()
        .key_context("Workspace")
        .on_action<Save>(rec("outer bubble"))
        .capture_action<Save>(rec("outer capture"))
        .child(
            div().id("editor").key_context("Editor").track_focus(inner).on_action<Save>(rec("inner bubble")));
  });
  EXPECT_FALSE(w.dispatch_key_down(key("ctrl-s")));  // nothing focused: "Editor" is not on the path
  inner.focus(w);
  w.draw();
  EXPECT_TRUE(w.dispatch_key_down(key("ctrl-s")));
  // "outer bubble" is missing because the first bubble listener to run, on the focused element,
  // uses up the action. A capture listener runs on the way down and does not use it up.
  EXPECT_EQ(*log, (std::vector<std::string>{"outer capture", "inner bubble"}));
  log->clear();
  EXPECT_TRUE(w.dispatch_key_down(key("ctrl-q")));  // no element handles it: the application does
  EXPECT_EQ(*log, (std::vector<std::string>{"app quit"}));
  EXPECT_FALSE(w.dispatch_key_down(key("ctrl-x")));
}

TEST_F(Keyboard, AnUnhandledBindingFallsBackToTheNextOne) {
  FocusHandle f = h.app->focus_handle();
  // With the modal focused, Dismiss is matched first for its deeper context, but no element or
  // application listener takes it. The key then goes on to Close, which the outer element handles,
  // so the dispatch still counts as handled.
  h.app->bind_keys({KeyBinding("escape", Close{}), KeyBinding("escape", Dismiss{}, "TavrinModal")});
  auto& w = h.open({100, 100}, [f, log = log](Window&, App&) -> AnyElement {
    return div()
        .on_action<Close>([log](const Close&, Window&, App&) { log->push_back("close"); })
        .child(div().id("modal").key_context("TavrinModal").track_focus(f));
  });
  f.focus(w);
  w.draw();
  EXPECT_TRUE(w.dispatch_key_down(key("escape")));
  EXPECT_EQ(*log, (std::vector<std::string>{"close"}));
}

TEST_F(Keyboard, TabOrderFollowsTabIndexThenPaintOrderAndWraps) {
  std::vector<FocusHandle> handles;
  // Handle 2 can take the focus but is no tab stop, so Tab must pass over it.
  for (int i = 0; i < 4; ++i) handles.push_back(h.app->focus_handle().tab_stop(i != 2));
  handles[3].tab_index(-1);  // goes first
  auto& w = h.open({100, 100}, [=](Window&, App&) -> AnyElement {
    auto root = div().flex_col();
    for (int i = 0; i < 4; ++i)
      root.add_child(div().id(i).h(px(10)).track_focus(handles[static_cast<std::size_t>(i)]));
    return root;
  });
  std::vector<std::uint64_t> order;
  // Four steps over three stops: with nothing focused the first step lands on the first stop, and
  // the fourth shows the wrap. The order is 3 for its index of -1, then 0 and 1 as painted, then 3
  // again.
  for (int i = 0; i < 4; ++i) {
    w.focus_next();
    w.draw();
    order.push_back(*w.focused());
  }
  EXPECT_EQ(order,
            (std::vector<std::uint64_t>{handles[3].id(), handles[0].id(), handles[1].id(), handles[3].id()}));
  // Going back from the first stop wraps to the last one, which is 1 because 2 is skipped. The
  // focus changes at once, without a draw.
  w.focus_prev();
  EXPECT_EQ(w.focused(), handles[1].id());
}

TEST_F(Keyboard, FocusContainmentAndFocusLost) {
  FocusHandle outer = h.app->focus_handle(), inner = h.app->focus_handle(), other = h.app->focus_handle();
  auto& w = h.open({100, 100}, [=](Window&, App&) -> AnyElement {
    return div()
        .child(div().id("outer").track_focus(outer).child(div().id("inner").track_focus(inner)))
        .child(div().id("other").track_focus(other));
  });
  auto lost = std::make_shared<int>(0);
  // The listener lasts as long as this subscription is held, so the result has to be kept in a
  // variable.
  auto sub = w.on_focus_lost(inner, [lost](Window&, App&) { ++*lost; });
  inner.focus(w);
  w.draw();
  EXPECT_TRUE(inner.is_focused(w));
  // An element contains the focus when a descendant has it, though it is not itself focused; a
  // sibling is neither.
  EXPECT_TRUE(outer.contains_focused(w));
  EXPECT_FALSE(outer.is_focused(w));
  EXPECT_FALSE(other.contains_focused(w));
  other.focus(w);
  w.draw();
  EXPECT_EQ(*lost, 1);
  EXPECT_FALSE(outer.contains_focused(w));
  sub.reset();
  inner.focus(w);
  other.focus(w);
  EXPECT_EQ(*lost, 1);  // the subscription ended
}

TEST_F(Keyboard, RootListenersHearKeysAndActionsWhileNothingIsFocused) {
  FocusHandle field = h.app->focus_handle();
  h.app->bind_keys({KeyBinding("ctrl-f", Save{}), KeyBinding("ctrl-q", Quit{})});
  Window* seen = nullptr;
  h.app->on_action<Quit>([&seen, log = log](const Quit&, Window& w, App&) {
    seen = &w;
    log->push_back("app quit");
  });
  // The root listeners are set on the window while the view is built, beside the tree and not on
  // an element. That is why they hear keys with no focus path at all.
  auto& w = h.open({100, 100}, [field, log = log](Window& win, App&) -> AnyElement {
    win.on_root_key_down(
        [log](const KeyDownEvent& e, Window&, App&) { log->push_back("root " + e.keystroke.key); });
    win.on_root_action<Save>([log](const Save&, Window&, App&) { log->push_back("root save"); });
    return div().child(div().id("field").track_focus(field).on_key_down(
        [log](const KeyDownEvent& e, Window&, App&) { log->push_back("field " + e.keystroke.key); }));
  });
  EXPECT_TRUE(w.dispatch_key_down(key("ctrl-f")));
  // The root listener hears "x", yet the dispatch returns false: hearing a key does not handle it.
  // Ctrl+F returns true because its action found a listener, and the log shows the key listener
  // running before that action.
  EXPECT_FALSE(w.dispatch_key_down(key("x")));
  EXPECT_EQ(*log, (std::vector<std::string>{"root f", "root save", "root x"}));
  log->clear();
  field.focus(w);
  w.draw();
  EXPECT_FALSE(w.dispatch_key_down(key("x")));  // the focused element first, then the root
  EXPECT_EQ(*log, (std::vector<std::string>{"field x", "root x"}));
  log->clear();
  EXPECT_TRUE(w.dispatch_key_down(key("ctrl-q")));
  // The application's listener can also take a window, and it is given the one that the key was
  // dispatched to.
  EXPECT_EQ(seen, &w);
}

// Return and Space press a focused control through its click listeners:
// Return at once, Space when it comes up on the element it went down on.
TEST_F(Keyboard, ReturnAndSpacePressTheFocusedControlByRole) {
  struct Row {
    Role role;
    bool pressed;
  };
  // Only roles marked true are pressed by these keys. A check box and a link are not among them,
  // even with a click listener and the focus.
  const Row roles[] = {
      {Role::Button, true}, {Role::Switch, true},   {Role::RadioButton, true}, {Role::MenuItem, true},
      {Role::Tab, true},    {Role::ListItem, true}, {Role::TextInput, false},  {Role::CheckBox, false},
      {Role::Group, false}, {Role::None, false},    {Role::Link, false},
  };
  struct Keys {
    const char* name;
    std::vector<std::pair<bool, const char*>> steps;  // (down?, key); "held" repeats the last press
    int presses;
  };
  // Return counts on the way down and Space on the way up, so "space down only" gives 0. Repeats
  // add nothing: "space held" has three downs and one up but gives one press. Shift leaves Return
  // working, while ctrl or alt turns the press off.
  const Keys sequences[] = {
      {"return", {{true, "enter"}, {false, "enter"}}, 1},
      {"shift-return", {{true, "shift-enter"}}, 1},
      {"space down only", {{true, "space"}}, 0},
      {"space down and up", {{true, "space"}, {false, "space"}}, 1},
      {"space held", {{true, "space"}, {true, "held"}, {true, "held"}, {false, "space"}}, 1},
      {"return held", {{true, "enter"}, {true, "held"}}, 1},
      {"ctrl-return", {{true, "ctrl-enter"}}, 0},
      {"alt-space", {{true, "alt-space"}, {false, "alt-space"}}, 0},
      {"space up alone", {{false, "space"}}, 0},
  };
  for (const auto& r : roles)
    for (const auto& seq : sequences) {
      // Each pairing of role and sequence gets its own handle, counter and window, so a Space left
      // down in one cannot reach the next.
      FocusHandle f = h.app->focus_handle().tab_stop(true);
      auto clicks = std::make_shared<std::vector<Point>>();
      auto& w = h.open({100, 100}, [=](Window&, App&) -> AnyElement {
        return div().child(div().id("control").mt(px(20)).size(px(40)).role(r.role).track_focus(f).on_click(
            [clicks](const ClickEvent& e, Window&, App&) { clicks->push_back(e.up.position); }));
      });
      f.focus(w);
      w.draw();
      std::string last;
      for (const auto& [down, k] : seq.steps) {
        // "held" is a marker, not a key name: it sends the last real key again with the repeat
        // flag set. A sequence must therefore not begin with it, as there would be no key to
        // parse.
        const bool held = std::string_view(k) == "held";
        if (!held) last = k;
        if (down)
          w.dispatch_key_down({*Keystroke::parse(last), held});
        else
          w.dispatch_key_up({*Keystroke::parse(last)});
        w.draw();
      }
      const int expected = r.pressed ? seq.presses : 0;
      EXPECT_EQ(static_cast<int>(clicks->size()), expected)
          << seq.name << " role " << static_cast<int>(r.role);
      // A key press has no pointer position, so the click reports the middle of the control: 40 px
      // square with a top margin of 20, it spans 0 to 40 across and 20 to 60 down, which gives
      // (20, 40).
      for (auto p : *clicks) EXPECT_EQ(p, (Point{20, 40})) << seq.name;  // the element's centre
      h.app->close_window(w);
    }
}

// Shift+F10 and the Menu key give the focused element a secondary press at
// its centre, where its context menu opens; a binding of the key wins, and
// the pointer keeps its place for hover.
TEST_F(Keyboard, ShiftF10AndTheMenuKeyPressTheFocusedElementsSecondaryButton) {
  struct Case {
    const char* keys;
    bool focused, bound;
    int presses;
  };
  // Plain F10 and Ctrl+Shift+F10 must do nothing, so the modifiers have to match exactly. Without
  // a focus there is no element to press.
  const Case cases[] = {
      {"shift-f10", true, false, 1},  {"menu", true, false, 1},
      {"f10", true, false, 0},        {"ctrl-shift-f10", true, false, 0},
      {"shift-f10", false, false, 0}, {"shift-f10", true, true, 0},  // last: the binding stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + (c.focused ? " focused" : "") + (c.bound ? " bound" : ""));
    FocusHandle f = h.app->focus_handle().tab_stop(true);
    auto presses = std::make_shared<std::vector<Point>>();
    auto hovered = std::make_shared<bool>(false);
    // The row's empty Save listener is enough to handle the bound action, and that keeps the key
    // from becoming a secondary press.
    if (c.bound) h.app->bind_keys({KeyBinding(c.keys, Save{}, "Row")});
    auto& w = h.open({100, 100}, [=](Window&, App&) -> AnyElement {
      return div().child(
          div()
              .id("row")
              .key_context("Row")
              .on_action<Save>([](const Save&, Window&, App&) {})
              .mt(px(20))
              .size(px(40))
              .track_focus(f)
              .on_hover([hovered](bool in, Window&, App&) { *hovered = in; })
              .on_mouse_down(MouseButton::Right, [presses](const MouseDownEvent& e, Window&, App&) {
                presses->push_back(e.position);
              }));
    });
    if (c.focused) f.focus(w);
    w.draw();
    w.dispatch_key_down(key(c.keys));
    w.draw();
    EXPECT_EQ(static_cast<int>(presses->size()), c.presses);
    for (auto p : *presses) EXPECT_EQ(p, (Point{20, 40}));
    // The press lands inside the row, but the pointer itself was not moved there, so the hover
    // listener must not report an entry.
    EXPECT_FALSE(*hovered);
    h.app->close_window(w);
  }
}

TEST_F(Keyboard, SpaceIsLostWhenTheFocusMovesAndAKeyListenerKeepsItsKeys) {
  FocusHandle a = h.app->focus_handle().tab_stop(true), b = h.app->focus_handle().tab_stop(true);
  auto clicks = std::make_shared<std::vector<std::string>>();
  // Returns the unfinished element, so that a caller can add more to it, as is done for b's own
  // key listener.
  auto button = [clicks](const char* name, FocusHandle f) {
    return div()
        .id(name)
        .size(px(20))
        .role(Role::Button)
        .track_focus(f)
        .on_click([clicks, name](const ClickEvent&, Window&, App&) { clicks->push_back(name); });
  };
  auto& w = h.open({100, 100}, [=](Window&, App&) -> AnyElement {
    return div()
        .flex_row()
        .child(button("a", a))
        .child(button("b", b).on_key_down([clicks](const KeyDownEvent& e, Window& w, App&) {
          // Other keys go on untouched, which is why Space still presses this button.
          if (e.keystroke.key != "enter") return;
          clicks->push_back("b's own enter");
          // Without this, Return would also click the button, and the log would hold an extra "b"
          // after the listener's entry.
          w.stop_propagation();
        }));
  });
  a.focus(w);
  w.draw();
  // Space goes down on a and comes up on b. Neither is clicked: a no longer has the focus, and b
  // never saw the key go down.
  w.dispatch_key_down(key("space"));
  w.focus_next();
  w.draw();
  w.dispatch_key_up({*Keystroke::parse("space")});
  EXPECT_TRUE(clicks->empty());
  EXPECT_TRUE(w.dispatch_key_down(key("enter")));
  // Down and up on the same button make a click, so the earlier lost Space leaves nothing behind
  // that blocks the next one.
  w.dispatch_key_down(key("space"));
  w.dispatch_key_up({*Keystroke::parse("space")});
  EXPECT_EQ(*clicks, (std::vector<std::string>{"b's own enter", "b"}));
}

// Keys of a deferred child and of a focused element that is no longer drawn
// pass through the containers around where they were drawn.
TEST_F(Keyboard, DeferredAndVanishedFocusKeepTheirContainersKeys) {
  FocusHandle in_popover = h.app->focus_handle().tab_stop(true), field = h.app->focus_handle().tab_stop(true);
  // The view reads this flag when it is built, so the test can take the field out of the tree
  // while its handle keeps the focus.
  auto show_field = std::make_shared<bool>(true);
  h.app->bind_keys({KeyBinding("ctrl-1", Save{}, "Page")});
  auto& w = h.open({200, 200}, [=, log = log](Window&, App&) -> AnyElement {
    auto page = div()
                    .id("page")
                    .key_context("Page")
                    .on_action<Save>([log](const Save&, Window&, App&) { log->push_back("page save"); })
                    .on_key_down([log](const KeyDownEvent& e, Window& w, App&) {
                      if (e.keystroke.key != "escape") return;
                      log->push_back("page escape");
                      w.stop_propagation();
                    })
                    .child(deferred(anchored(div().id("popover").size(px(20)).track_focus(in_popover))));
    if (*show_field)
      std::move(page).child(div().id("box").child(div().id("field").size(px(20)).track_focus(field)));
    return div().size_full().child(std::move(page));
  });
  in_popover.focus(w);
  w.draw();
  // Escape tests the page's key listener and Ctrl+1 its key context and action listener. Both must
  // be reached from the popover, though it is deferred and anchored instead of laid out in place.
  EXPECT_TRUE(w.dispatch_key_down(key("escape")));
  EXPECT_TRUE(w.dispatch_key_down(key("ctrl-1")));
  EXPECT_EQ(*log, (std::vector<std::string>{"page escape", "page save"}));
  log->clear();
  field.focus(w);
  w.draw();
  *show_field = false;
  // Two draws follow the field's removal, so its containers have to be remembered for longer than
  // the one frame after it vanished.
  w.draw();
  w.draw();
  // The focus is not cleared when its element goes away. Ctrl+1 is bound only in "Page", so
  // handling it proves that the old path is still used.
  EXPECT_EQ(w.focused(), field.id());
  EXPECT_TRUE(w.dispatch_key_down(key("ctrl-1")));
  EXPECT_EQ(*log, (std::vector<std::string>{"page save"}));
}

TEST_F(Keyboard, TabThatNothingBindsWalksTheTabStopsAndShowsTheFocusedOne) {
  std::vector<FocusHandle> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(h.app->focus_handle().tab_stop(true));
  auto& w = h.open({200, 100}, [=](Window&, App&) -> AnyElement {
    // Six rows of 40 px make 240 px in a list 100 px high. The rows must not shrink, or they would
    // all fit and nothing would scroll.
    auto list = div().id("list").size_full().flex_col().overflow_y_scroll();
    for (int i = 0; i < 6; ++i)
      list.add_child(div().id(i).h(px(40)).flex_shrink_0().track_focus(rows[static_cast<std::size_t>(i)]));
    return list;
  });
  // Gives the row's top as drawn in the window, after scrolling, or -1 when the window has no
  // bounds for it.
  auto top_of = [&](int i) {
    const auto b = w.bounds_of({"list", i});
    return b ? b->origin.y : -1.f;
  };
  struct Step {
    const char* key;
    int focused;
    float top;  // of the focused row once shown
  };
  // The list scrolls just far enough to show the row. Row 2 spans 80 to 120, so it scrolls by 20
  // and the top is 60; row 3 spans 120 to 160, scrolls to 60 and is also at 60. Going back, row 2
  // is already in view at 20, and row 1 would be at -20, so the list scrolls to 40 and shows it at
  // 0.
  const Step steps[] = {{"tab", 0, 0},        {"tab", 1, 40},      {"tab", 2, 60},     {"tab", 3, 60},
                        {"shift-tab", 2, 20}, {"shift-tab", 1, 0}, {"shift-tab", 0, 0}};
  for (const auto& step : steps) {
    EXPECT_TRUE(w.dispatch_key_down(key(step.key))) << step.key;
    // Draws once in any case, then up to twice more while the window asks for it, as bringing the
    // row into view may take a further frame.
    for (int i = 0; i < 3 && (i == 0 || w.needs_draw()); ++i) w.draw();
    EXPECT_EQ(w.focused(), rows[static_cast<std::size_t>(step.focused)].id());
    EXPECT_FLOAT_EQ(top_of(step.focused), step.top) << step.key << " to " << step.focused;
  }
  // Ctrl+Tab is not Tab.
  EXPECT_FALSE(w.dispatch_key_down(key("ctrl-tab")));
}

TEST_F(Keyboard, MultiKeystrokeBindingsWaitForTheSecondKey) {
  h.app->bind_keys({KeyBinding("ctrl-k ctrl-s", Save{})});
  h.app->on_action<Save>([log = log](const Save&, App&) { log->push_back("save"); });
  auto& w = h.open({100, 100}, [](Window&, App&) -> AnyElement { return div(); });
  // The first half of a sequence counts as handled, so the key is not passed on as ordinary input,
  // but no action runs until the second half.
  EXPECT_TRUE(w.dispatch_key_down(key("ctrl-k")));
  EXPECT_TRUE(log->empty());
  EXPECT_TRUE(w.dispatch_key_down(key("ctrl-s")));
  EXPECT_EQ(*log, (std::vector<std::string>{"save"}));
}

// Records what the platform's input method and typed keys deliver.
struct Recorder final : InputHandler {
  // Ranges are byte offsets into this UTF-8 string, not counts of characters: "か" takes three
  // bytes.
  std::string text;
  std::optional<Range> marked;
  std::vector<std::string> calls;
  std::string text_for_range(Range r) override { return text.substr(r.start, r.end - r.start); }
  // The caret is always an empty selection at the end of the text.
  std::optional<Range> selected_text_range() override { return Range{text.size(), text.size()}; }
  std::optional<Range> marked_text_range() override { return marked; }
  // Drops only the mark; the text that was marked stays.
  void unmark_text() override {
    marked.reset();
    calls.push_back("unmark");
  }
  // Without a range the text goes at the end. With one, the old bytes are erased first and the new
  // text takes their place, and the logged start shows which case it was. The mark is left alone,
  // so the caller has to clear it.
  void replace_text_in_range(std::optional<Range> r, std::string_view t) override {
    calls.push_back("replace " + std::string(t) + (r ? " at " + std::to_string(r->start) : ""));
    if (r) text.erase(r->start, r->end - r->start);
    text.insert(r ? r->start : text.size(), t);
  }
  void replace_and_mark_text_in_range(std::optional<Range> r, std::string_view t,
                                      std::optional<Range>) override {
    calls.push_back("mark " + std::string(t));
    if (r) text.erase(r->start, r->end - r->start);
    std::size_t at = r ? r->start : text.size();
    text.insert(at, t);
    // The mark covers just the new text: "ka" put after "a" starts at 1 and is marked from 1 to 3.
    marked = Range{at, at + t.size()};
  }
  // Four different numbers, so a swapped coordinate or size would show up in the query at the end
  // of the test.
  std::optional<Bounds> bounds_for_range(Range) override { return Bounds{{1, 2}, {3, 4}}; }
};

TEST_F(Keyboard, TextInputFromKeysAndTheInputMethod) {
  FocusHandle f = h.app->focus_handle();
  auto rec = std::make_shared<Recorder>();
  auto& w = h.open(
      {100, 100},
      [=](Window& win, App&) -> AnyElement {
        // Ties the recorder to the focus handle at each build; the test then focuses that handle
        // before it sends any text.
        win.handle_input(f, rec);
        return div().id("input").track_focus(f);
      },
      true);
  f.focus(w);
  w.draw();
  EXPECT_TRUE(w.dispatch_key_down({Keystroke{{}, "a", "a"}, false}));
  // This keystroke carries the text "b", but with ctrl held it must not be typed.
  EXPECT_FALSE(w.dispatch_key_down({Keystroke{{true, false, false, false, false}, "b", "b"}, false}));
  QWindow* qw = w.platform()->qwindow();
  {
    QInputMethodEvent pre("ka", {});
    QCoreApplication::sendEvent(qw, &pre);
  }
  {
    // A commit with no preedit text ends the composition: the final text takes the place of the
    // marked "ka", and the mark is cleared after that.
    QInputMethodEvent commit;
    commit.setCommitString("か");
    QCoreApplication::sendEvent(qw, &commit);
  }
  {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    QCoreApplication::sendEvent(qw, &press);
  }
  EXPECT_EQ(rec->text, "aかx");
  // "か" replaces at 1 because the marked range began there, while "a" and "x" come without a range
  // and are appended. The "unmark" must come after the replacement, which needs the marked range.
  EXPECT_EQ(rec->calls,
            (std::vector<std::string>{"replace a", "mark ka", "replace か at 1", "unmark", "replace x"}));
  // The platform asks the window where to put its candidate list. The answer has to be the
  // recorder's rectangle, as position and size, and input must be reported as enabled while the
  // handler's element has the focus.
  QInputMethodQueryEvent q(Qt::ImEnabled | Qt::ImCursorRectangle);
  QCoreApplication::sendEvent(qw, &q);
  EXPECT_TRUE(q.value(Qt::ImEnabled).toBool());
  EXPECT_EQ(q.value(Qt::ImCursorRectangle).toRectF(), QRectF(1, 2, 3, 4));
}

}  // namespace
}  // namespace tavrin::framework
