// The main content view on a real core: the sidebar's width and collapsed
// state kept in the preferences, its drag, the "MainContent" shortcuts
// through the window's key dispatch, the shortcut hints and the toast.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "interface/features/main_window/page.h"
#include "interface/tests/main_window_fixture.h"

namespace tavrin::features::main_window {
namespace {

using namespace framework;
using testing::MainWindowFixture;

using Core = tavrin_core::app::Core;

// Pairs the view on the window with the layout held by the core, so a test can tell what is on
// show from what has been saved.
struct MainContent : ::testing::Test, MainWindowFixture {
  // Asks the core afresh on each call, so an expectation on it sees the saved layout and not the
  // view's preview.
  Core::SidebarLayout stored() { return core->get_main_sidebar_layout(); }
  PageKind page() { return view().current_page().kind(); }
};

TEST_F(MainContent, AStoredWidthIsShownWithinItsLimitsAndNotRewritten) {
  struct Case {
    double stored;
    float shown;
  };
  // Finite widths are held between 196 and 340: 150 goes up, 400 comes down, 260 passes unchanged.
  // Infinity and NaN get the default 224; infinity is not treated as a very large width, which
  // would give 340.
  const std::vector<Case> cases = {{150, 196},
                                   {400, 340},
                                   {260, 260},
                                   {std::numeric_limits<double>::infinity(), 224},
                                   {std::numeric_limits<double>::quiet_NaN(), 224}};
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_sidebar_width(static_cast<float>(c.stored)), c.shown) << c.stored;
  }
  // Stored before the window opens, so the view starts from a width below the lower limit.
  core->set_main_sidebar_layout(150, false);
  open_content();
  rest();
  EXPECT_EQ(view().effective_sidebar_width(), 196);
  EXPECT_EQ(bounds("sidebar")->size.width, 196);
  // The limit applies to what is shown; opening the window must leave the stored 150 as it was.
  EXPECT_EQ(stored().width, 150);
  // The resize handle straddles the sidebar's edge.
  EXPECT_EQ(bounds("sidebar-resize-handle")->origin.x, 192);
}

TEST_F(MainContent, TogglingKeepsTheCollapsedStateInThePreferences) {
  open_content();
  rest();
  EXPECT_TRUE(bounds("sidebar"));
  // The toggle has the same id in both states. With the sidebar open it lies right of x = 150;
  // once collapsed it is found at x = 12.
  EXPECT_GT(centre("sidebar-toggle").x, 150);
  EXPECT_TRUE(key("ctrl-shift-s"));
  EXPECT_TRUE(view().sidebar_collapsed());
  // The new state is already saved here, before any of the animation has run.
  EXPECT_TRUE(stored().is_collapsed);
  // Half-way through the spring the sidebar is narrower; at its end it is gone.
  advance(0.1);
  const auto sliding = bounds("sidebar");
  ASSERT_TRUE(sliding);
  // 224 is the full width when none has been stored, so a right edge short of it shows the spring
  // has begun.
  EXPECT_LT(sliding->right(), 224);
  rest();
  EXPECT_FALSE(bounds("sidebar"));
  EXPECT_FALSE(bounds("sidebar-resize-handle"));
  // The "Show Sidebar" button sits at (12, 7) of the page column.
  const auto show = bounds("sidebar-toggle");
  ASSERT_TRUE(show);
  EXPECT_EQ(show->origin, (Point{12, 7}));
  click("sidebar-toggle");
  EXPECT_FALSE(view().sidebar_collapsed());
  EXPECT_FALSE(stored().is_collapsed);
  rest();
  EXPECT_EQ(bounds("sidebar")->size.width, 224);
  // The collapsed state comes back from the preferences in a new view.
  EXPECT_TRUE(key("ctrl-shift-s"));
  // The shortcut has just collapsed the sidebar again after the click expanded it. Without that
  // press the new view would start expanded and prove nothing.
  auto again = MainContentView::create(state, *w, app());
  EXPECT_TRUE(again.read(app()).sidebar_collapsed());
}

TEST_F(MainContent, DraggingTheEdgeResizesCollapsesAndStoresOnlyAtTheEnd) {
  core->set_main_sidebar_layout(250, false);
  open_content();
  rest();
  const Point edge = centre("sidebar-resize-handle");
  // The handle is centred on the sidebar's edge, so its centre is the width itself and an offset
  // added to edge.x below is a change in width.
  ASSERT_EQ(edge.x, 250);

  // Press and release without a move: nothing stored.
  down(edge);
  EXPECT_TRUE(view().dragging());
  up(edge);
  EXPECT_FALSE(view().dragging());
  EXPECT_EQ(stored().width, 250);

  // Moves change the preview only; the release stores it.
  down(edge);
  // The button passed to move marks it as still held, which keeps the drag going. 250 + 40 gives
  // the 290 expected next.
  move({edge.x + 40, 300}, MouseButton::Left);
  EXPECT_EQ(view().effective_sidebar_width(), 290);
  EXPECT_EQ(bounds("sidebar")->size.width, 290);
  // 250 + 500 would be 750, so the preview stops at the upper limit, 340, and the release stores
  // that limit and not the pointer's position.
  move({edge.x + 500, 300}, MouseButton::Left);
  EXPECT_EQ(view().effective_sidebar_width(), 340);
  EXPECT_EQ(stored().width, 250);
  up({edge.x + 500, 300});
  EXPECT_EQ(stored().width, 340);
  EXPECT_EQ(view().sidebar_width(), 340);

  // A release outside the window: the next move without the button ends it.
  rest();
  // The centre is looked up again because the edge now stands at 340, not at 250.
  down(centre("sidebar-resize-handle"));
  move({300, 300}, MouseButton::Left);
  // No button is given, so this move ends the drag. The width stored is 300, from the last move
  // with the button held, and not this move's 320.
  move({320, 300});
  EXPECT_FALSE(view().dragging());
  EXPECT_EQ(stored().width, 300);

  // Below 140 the sidebar collapses and keeps the width the drag began with.
  rest();
  down(centre("sidebar-resize-handle"));
  // 100 is under the collapse threshold, so the move itself ends the drag and saves the collapsed
  // state, before any release.
  move({100, 300}, MouseButton::Left);
  EXPECT_TRUE(view().sidebar_collapsed());
  EXPECT_FALSE(view().dragging());
  EXPECT_EQ(stored().width, 300);
  EXPECT_TRUE(stored().is_collapsed);
  // This release comes after the drag is over. The shortcut that follows expands the sidebar, and
  // 300 must come back, not 100.
  up({100, 300});
  EXPECT_TRUE(key("ctrl-shift-s"));
  rest();
  EXPECT_EQ(bounds("sidebar")->size.width, 300);
}

TEST_F(MainContent, TheCursorStaysAResizeCursorWhileDragging) {
  open_content();
  rest();
  down(centre("sidebar-resize-handle"));
  // x = 600 is far beyond the widest sidebar, 340, so the pointer is off the handle and the resize
  // cursor has to come from the drag, not from hovering.
  move({600, 400}, MouseButton::Left);
  EXPECT_EQ(w->cursor_style(), CursorStyle::ResizeLeftRight);
  up({600, 400});
  move({610, 400});
  EXPECT_NE(w->cursor_style(), CursorStyle::ResizeLeftRight);
}

TEST_F(MainContent, NumberShortcutsFollowTheVisibleEntries) {
  open_content();
  struct Case {
    bool history;
    std::string keys;
    PageKind page;
  };
  // The cases run in order in one window. With history off, Transcriptions, Sessions and Stats
  // leave the numbering, so Prompts moves from ctrl-5 to ctrl-2. A number past the last entry,
  // such as ctrl-8 with seven entries, finds Dictionary already open from the case before and must
  // leave it showing.
  const std::vector<Case> cases = {
      {true, "ctrl-1", PageKind::Home},        {true, "ctrl-2", PageKind::Transcriptions},
      {true, "ctrl-3", PageKind::Sessions},    {true, "ctrl-4", PageKind::Stats},
      {true, "ctrl-5", PageKind::Prompts},     {true, "ctrl-6", PageKind::Apps},
      {true, "ctrl-7", PageKind::Dictionary},  {true, "ctrl-8", PageKind::Dictionary},
      {false, "ctrl-1", PageKind::Home},       {false, "ctrl-2", PageKind::Prompts},
      {false, "ctrl-3", PageKind::Apps},       {false, "ctrl-4", PageKind::Dictionary},
      {false, "ctrl-5", PageKind::Dictionary}, {false, "ctrl-9", PageKind::Dictionary},
  };
  for (const auto& c : cases) {
    // Switches history just where the cases change from on to off, with the window still open.
    if (s().settings.isTranscriptionsEnabled != c.history) set_history(c.history);
    key(c.keys);
    EXPECT_EQ(page(), c.page) << c.keys << " history " << c.history;
  }
}

TEST_F(MainContent, TurningHistoryOffLeavesAHistoryPageForHome) {
  open_content();
  key("ctrl-3");
  ASSERT_EQ(page(), PageKind::Sessions);
  set_history(false);
  EXPECT_EQ(page(), PageKind::Home);
  EXPECT_FALSE(bounds("sidebar-Sessions"));
  // Refused while off, silently.
  auto target = tavrin_core::events::MainWindowTarget{std::nullopt, false, 2};
  main_content().update(
      app(), [&](MainContentView& v, Context<MainContentView>& cx) { v.navigate(target, *w, cx); });
  EXPECT_EQ(page(), PageKind::Home);
  // The numbering has closed up as well: ctrl-2 opened Transcriptions while history was on.
  key("ctrl-2");
  EXPECT_EQ(page(), PageKind::Prompts);
}

TEST_F(MainContent, NavigationPrefersTheTranscription) {
  open_content();
  // Navigates through the view directly and settles, so the page can be read straight after.
  auto go = [&](tavrin_core::events::MainWindowTarget target) {
    main_content().update(
        app(), [&](MainContentView& v, Context<MainContentView>& cx) { v.navigate(target, *w, cx); });
    settle();
  };
  // A target's page numbers are not the shortcut numbers: 4 opens Apps here, while Apps is on
  // ctrl-6.
  go({std::nullopt, false, 4});
  EXPECT_EQ(page(), PageKind::Apps);
  // With neither a transcription nor a page, the target leaves the current page alone.
  go({std::nullopt, false, tavrin_core::events::MainWindowTarget::no_page});
  EXPECT_EQ(page(), PageKind::Apps);
  // Both a transcription and a page are given, and the transcription decides.
  go({"T-1", false, 3});
  EXPECT_EQ(page(), PageKind::Transcriptions);
  set_history(false);
  go({"T-1", false, 3});
  EXPECT_EQ(page(), PageKind::Home);
}

TEST_F(MainContent, ShortcutHintsNeedControlAloneForHalfASecond) {
  open_content();
  // Tells whether a hint has a place in the layout. That holds before Control is pressed, so
  // visibility is checked below through the view's flag and the drawn image.
  auto hint_opacity = [&] { return bounds("shortcut-hint").has_value(); };
  ASSERT_TRUE(hint_opacity());
  const Modifiers control{.control = true};
  // Shorter than 500 ms: nothing.
  modifiers(control);
  advance(0.4);
  modifiers({});
  // 0.4 + 0.2 s takes the clock past 500 ms from the press, so a wait that outlived the release
  // would show the hints here.
  advance(0.2);
  EXPECT_FALSE(view().shortcut_hints_visible());
  // With shift: nothing.
  modifiers({.control = true, .shift = true});
  advance(0.6);
  EXPECT_FALSE(view().shortcut_hints_visible());
  // Alone, held: shown after 500 ms, and they fade in.
  modifiers({});
  // Drawn with no modifier held, to compare with the image once the hints have faded in.
  const auto before = h.image(*w);
  modifiers(control);
  advance(0.45);
  EXPECT_FALSE(view().shortcut_hints_visible());
  // 0.45 + 0.1 s is 0.55 s since the press, just past the half second.
  advance(0.1);
  EXPECT_TRUE(view().shortcut_hints_visible());
  rest();
  EXPECT_NE(h.image(*w), before);
  // Another modifier hides them at once.
  modifiers({.control = true, .alt = true});
  EXPECT_FALSE(view().shortcut_hints_visible());
  // Shown again, then the window goes inactive.
  w->set_active(true);
  modifiers(control);
  advance(0.6);
  EXPECT_TRUE(view().shortcut_hints_visible());
  // Control is still held, so it is the loss of activation that hides the hints.
  w->set_active(false);
  settle();
  EXPECT_FALSE(view().shortcut_hints_visible());
}

TEST_F(MainContent, ANewerToastGetsItsFullTwoSeconds) {
  open_content();
  main_content().update(app(),
                        [](MainContentView& v, Context<MainContentView>& cx) { v.show_toast("Copied", cx); });
  settle();
  EXPECT_TRUE(bounds("toast-strip"));
  advance(1);
  main_content().update(app(),
                        [](MainContentView& v, Context<MainContentView>& cx) { v.show_toast("Saved", cx); });
  settle();
  EXPECT_EQ(view().toast(), "Saved");
  // The clock is now 2.5 s after the first toast and 1.5 s after the second. If the first toast's
  // timer still counted, it would have cleared "Saved" at 2 s.
  advance(1.5);
  EXPECT_EQ(view().toast(), "Saved");
  // 1.5 + 0.6 s is 2.1 s for the second toast, past its own two seconds.
  advance(0.6);
  EXPECT_FALSE(view().toast());
  EXPECT_FALSE(bounds("toast-strip"));
}

TEST_F(MainContent, ALongToastWrapsInsideTheWindowAndAShortOneKeepsOneLine) {
  open_content({700, 600});
  // Shows a message in place of the one before and returns the card's bounds. The toast must have
  // been drawn, since both lookups are dereferenced unchecked.
  const auto card = [&](std::string message) {
    main_content().update(app(), [&](MainContentView& v, Context<MainContentView>& cx) {
      v.show_toast(std::move(message), cx);
    });
    settle();
    return *w->bounds_of(*w->global_id_for("toast"));
  };
  const Bounds one_line = card("Copied");
  EXPECT_LT(one_line.size.width, 200);
  EXPECT_LT(one_line.size.height, 40);
  const std::string error(
      "Could not delete the transcription: the database file is locked by another process that keeps "
      "writing to it");
  ASSERT_GE(error.size(), 100u);
  const Bounds wrapped = card(error + error.substr(0, 40));
  // The card keeps 16 px from both window edges, with half a pixel allowed for rounding.
  EXPECT_GE(wrapped.origin.x, 16 - 0.5f);
  EXPECT_LE(wrapped.right(), 700 - 16 + 0.5f);
  EXPECT_GT(wrapped.size.height, one_line.size.height + 10);  // more than one line
  // 350 is the middle of the 700 px window.
  EXPECT_NEAR(wrapped.center().x, 350, 1);
}

TEST_F(MainContent, ALostFocusComesBackToTheFrameSoShortcutsKeepWorking) {
  open_content();
  // Leaves nothing focused. The frame must take the focus back while the window settles, with no
  // click or key to help it.
  w->blur();
  settle();
  EXPECT_TRUE(view().focus_handle().is_focused(*w));
  EXPECT_TRUE(key("ctrl-5"));
  EXPECT_EQ(page(), PageKind::Prompts);
}

TEST_F(MainContent, TheSidebarIsReadAsAGroupOfNamedButtons) {
  open_content();
  key("ctrl-5");
  std::map<std::string, AccessibilityProps> buttons;
  bool sidebar = false;
  for (const auto& node : w->accessibility_nodes()) {
    if (node.props.role == Role::Group && node.props.label == "Sidebar") sidebar = true;
    if (node.props.role == Role::Button) buttons[node.props.label] = node.props;
  }
  EXPECT_TRUE(sidebar);
  // Presence is checked first because the operator[] lookups below would insert an empty entry for
  // a missing name.
  for (const char* name : {"Home", "Transcriptions", "Sessions", "Stats", "Prompts", "Apps", "Dictionary",
                           "Settings", "Hide Sidebar"})
    EXPECT_TRUE(buttons.contains(name)) << name;
  EXPECT_EQ(buttons["Prompts"].selected, true);
  EXPECT_EQ(buttons["Home"].selected, false);
  EXPECT_EQ(buttons["Hide Sidebar"].description, "Hide Sidebar (Ctrl+Shift+S)");
}

// Keys alone, through the window's dispatch.
struct KeyboardTasks : ::testing::Test, MainWindowFixture {
  PageKind page() { return view().current_page().kind(); }
  // Empty when nothing has the focus, which matches no label the tests look for.
  std::string focused_label() {
    const auto& tree = w->accessibility();
    const auto at = tree.focused();
    return at ? tree.node(*at)->props.label : std::string();
  }
  // Presses `keys` until the focused control is called `label` (a bounded walk).
  bool walk_to(const std::string& label, const char* keys = "tab") {
    for (int i = 0; i < 200; ++i) {
      // Checked before a key is pressed, so a control that already has the focus is found without
      // moving.
      if (focused_label() == label) return true;
      key(keys);
    }
    return false;
  }
  // A key with exactly one frame drawn after it, as a window that is otherwise still.
  bool key_in_a_still_window(const std::string& keys) {
    const bool handled = w->dispatch_key_down({*Keystroke::parse(keys), false});
    frame();
    return handled;
  }
  bool collapsed() { return core->get_main_sidebar_layout().is_collapsed; }
};

TEST_F(KeyboardTasks, PageShortcutsWorkAtOnceAfterASearch) {
  open_content();
  struct Case {
    const char* what;
    bool by_click;  // the page changes by a click on a sidebar row instead of its shortcut
    const char* then;
  };
  const Case cases[] = {{"ctrl-7 then ctrl-1", false, "ctrl-1"},
                        {"ctrl-7 then ctrl-shift-s", false, "ctrl-shift-s"},
                        {"a sidebar click then ctrl-1", true, "ctrl-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts each case back on Transcriptions with the search field focused, so the page change
    // takes away the control that holds the focus.
    key("ctrl-2");
    ASSERT_EQ(page(), PageKind::Transcriptions);
    ASSERT_TRUE(key("ctrl-f"));
    ASSERT_NE(w->focused(), view().focus_handle().id());  // the search field has it
    if (c.by_click) {
      const Point at = centre("sidebar-Dictionary");
      // Sent as raw events with one frame after them, so the next shortcut arrives when the window
      // has been drawn just once since the page changed.
      w->dispatch_mouse_move({at, std::nullopt, {}});
      w->dispatch_mouse_down({MouseButton::Left, at, {}, 1});
      w->dispatch_mouse_up({MouseButton::Left, at, {}, 1});
      frame();
    } else {
      EXPECT_TRUE(key_in_a_still_window("ctrl-7"));
    }
    ASSERT_EQ(page(), PageKind::Dictionary);
    const bool was_collapsed = collapsed();
    EXPECT_TRUE(key_in_a_still_window(c.then));
    if (std::string_view(c.then) == "ctrl-1") {
      EXPECT_EQ(page(), PageKind::Home);
    } else {
      // Waits on the core's stored state, then toggles back so the next case starts with the
      // sidebar as it was.
      EXPECT_TRUE(pump([&] { return collapsed() != was_collapsed; }));
      key("ctrl-shift-s");
      EXPECT_TRUE(pump([&] { return collapsed() == was_collapsed; }));
    }
    settle();
  }
}

TEST_F(KeyboardTasks, TheFilterPopoverLetsTheKeyboardThrough) {
  for (const char* shortcut : {"ctrl-2", "ctrl-3"}) {
    SCOPED_TRACE(shortcut);
    // The second round reuses the window, which the first left on Home.
    if (!w) open_content();
    key(shortcut);
    ASSERT_TRUE(walk_to("Filter"));
    EXPECT_TRUE(key("enter"));
    ASSERT_TRUE(bounds("filter-popover-panel"));
    ASSERT_TRUE(walk_to("Date"));
    // Tab and Shift+Tab both have to move off "Date": the popover must not hold the focus on one
    // control.
    key("tab");
    EXPECT_NE(focused_label(), "Date");
    key("shift-tab");
    EXPECT_EQ(focused_label(), "Date");
    key("shift-tab");
    EXPECT_NE(focused_label(), "Date");
    ASSERT_TRUE(walk_to("Date"));
    EXPECT_TRUE(key("escape"));
    EXPECT_FALSE(bounds("filter-popover-panel"));
    // Escape returns the focus to the button that opened the popover, and the Space press below
    // relies on that.
    EXPECT_EQ(focused_label(), "Filter");
    // Space opens it again; a page shortcut works from inside it.
    w->dispatch_key_down({*Keystroke::parse("space"), false});
    w->dispatch_key_up({*Keystroke::parse("space")});
    settle();
    ASSERT_TRUE(bounds("filter-popover-panel"));
    ASSERT_TRUE(walk_to("Date"));
    EXPECT_TRUE(key("ctrl-1"));
    EXPECT_EQ(page(), PageKind::Home);
  }
}

TEST_F(KeyboardTasks, SidebarRowsPressWithReturnAndSpace) {
  open_content();
  struct Case {
    const char* row;
    const char* keys;
    PageKind page;
  };
  // The order matters: Home comes last, after Dictionary, so pressing its row has a page change to
  // show.
  const Case cases[] = {{"Prompts", "enter", PageKind::Prompts},
                        {"Dictionary", "space", PageKind::Dictionary},
                        {"Home", "enter", PageKind::Home}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ASSERT_TRUE(walk_to(c.row));
    w->dispatch_key_down({*Keystroke::parse(c.keys), false});
    w->dispatch_key_up({*Keystroke::parse(c.keys)});
    settle();
    EXPECT_EQ(page(), c.page);
  }
}

// Even well-formed JSON with a number is refused, and the error names the action in full.
TEST(SelectSidebarShortcutAction, IsNotBuiltFromJson) {
  auto built = SelectSidebarShortcut::from_json(R"({"number":2})");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "main_window::SelectSidebarShortcut cannot be built from JSON");
  EXPECT_EQ(SelectSidebarShortcut::kDescription, "Selects the page listed at a command-number shortcut.");
}

}  // namespace
}  // namespace tavrin::features::main_window
