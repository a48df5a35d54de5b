// The list toolbar, the selection bar and its cross-fade, the checkbox
// column and checkmark, and the filter popover, driven through the window's
// dispatch with the injected clock; gallery pictures of each.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/features/kit/list_controls/filter_popover.h"
#include "interface/features/kit/list_controls/selection.h"
#include "interface/features/kit/list_controls/toolbar.h"
#include "interface/tests/controls_fixture.h"
#include "interface/tests/list_controls_fixture.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::list_controls {
namespace {

namespace fw = framework;
using fw::App;
using fw::Window;
using testing::click_id;
using testing::find_bounds;
using testing::shows_text;

// What the toolbar shows, changed by its handlers as a page would.
struct Model {
  // Decides whether toolbar() passes a selection bar to the controls.
  bool selection_mode = false;
  std::size_t selected = 0;
  // The count that "select all" copies into selected. The summary text in toolbar() is a fixed
  // string and doesn't follow it.
  std::size_t visible = 12;
  bool popover_open = false;
  // One entry per active filter. Its size also feeds the filter button's badge, the Status tab's
  // badge and the popover's active count, so a single change moves all of them.
  std::vector<std::string> chips;
  // The log the tests compare, in click order. A control that is disabled or fading out shows
  // itself by adding nothing.
  std::vector<std::string> calls;
  // Lives in the model because toolbar() builds a new filter button on each draw.
  ui::popover::AnchorBounds anchor;
  fw::Entity<ui::text_input::TextInput> search;
  // Labels become option rows; a string is handed to the popover as a message in place of the
  // rows.
  std::variant<std::vector<std::string>, std::string> options = std::vector<std::string>{"Any time", "Today"};
};

// Makes a handler that logs its name, then applies an optional change to the model. It holds the
// model by reference, so the model must outlive every element built with it.
ui::ClickHandler record(Model& m, std::string what, std::function<void(Model&)> then = {}) {
  return [&m, what, then](const fw::ClickEvent&, Window& w, App&) {
    m.calls.push_back(what);
    // Calling an empty std::function throws, and many handlers only log.
    if (then) then(m);
    // The change shows only once toolbar() has run again with the new model, so the handler asks
    // for another frame.
    w.refresh();
  };
}

fw::AnyElement popover_content(Model& m, Window& w, App& app) {
  FilterPopover p;
  const char* tabs[] = {"Date", "Prompt", "Status", "App", "Session"};
  // The index is part of each tab's id, which is how the tests address them: 3 is "App". The first
  // tab is the active one, and only the third, "Status", carries a count.
  for (std::size_t i = 0; i < 5; ++i)
    p.tabs.push_back(FilterTabButton{{"filter-tab", i},
                                     tabs[i],
                                     ui::icon::IconName::Calendar,
                                     i == 2 ? m.chips.size() : 0,
                                     i == 0,
                                     record(m, std::string("tab ") + tabs[i])}
                         .render(w, app));
  if (auto* labels = std::get_if<std::vector<std::string>>(&m.options)) {
    std::vector<fw::AnyElement> rows;
    // The row at index 1 is marked as selected, in step with the fixed selected_count of 1 below.
    for (std::size_t i = 0; i < labels->size(); ++i)
      rows.push_back(
          FilterOptionButton{{"filter-option", i}, (*labels)[i], record(m, "option " + (*labels)[i]), i == 1}
              .render(w, app));
    p.options = std::move(rows);
  } else {
    p.options = std::get<std::string>(m.options);
  }
  p.on_clear_all = record(m, "popover clear all");
  p.title = "Date";
  p.active_count = m.chips.size();
  p.selected_count = 1;
  return std::move(p).render(w, app);
}

// Runs on each draw and builds the whole row anew from the model, so a test can change the model
// directly and then draw a frame.
fw::AnyElement toolbar(Model& m, Window& w, App& app) {
  MenuButton sort{{ui::menu::MenuEntry::item("Newest first", [](Window&, App&) {})},
                  "sort",
                  "Newest first",
                  ui::icon::IconName::ArrowUpDown};
  sort.entries[0].checked = true;
  PopoverButton filter{"filter",
                       "Filter",
                       ui::icon::IconName::ListFilter,
                       m.anchor,
                       [&m](Window& win, App&) {
                         // The button's click only toggles and logs nothing, so the log can tell
                         // it from a dismissal.
                         m.popover_open = !m.popover_open;
                         win.refresh();
                       },
                       m.chips.size(),
                       std::nullopt};
  // The content is built only while the popover is open; otherwise the button gets none and the
  // popover's ids vanish from the frame.
  if (m.popover_open)
    filter.popover = PopoverButton::Open{popover_content(m, w, app), [&m](Window& win, App&) {
                                           // Closes outright instead of toggling, and leaves a
                                           // trace in the log for the tests to look for.
                                           m.calls.push_back("dismiss");
                                           m.popover_open = false;
                                           win.refresh();
                                         }};
  std::vector<ListFilterChip> chips;
  for (std::size_t i = 0; i < m.chips.size(); ++i)
    chips.push_back(
        {{"filter-chip", i}, ListFilterChip::text("Status", m.chips[i]), record(m, "remove " + m.chips[i])});
  std::optional<SelectionBar> bar;
  // Without the mode the optional stays empty, and the controls get no bar.
  if (m.selection_mode) {
    bar.emplace();
    bar->selected_count = m.selected;
    // False once everything is selected: 12 < 12. The tests rely on this to find Select All
    // switched off after its first use.
    bar->can_select_all = m.selected < m.visible;
    bar->can_delete_all = m.visible > 0;
    bar->on_select_all = record(m, "select all", [](Model& x) { x.selected = x.visible; });
    bar->on_clear = record(m, "clear", [](Model& x) { x.selected = 0; });
    bar->on_delete = record(m, "delete");
    bar->on_delete_all = record(m, "delete all");
    // Resets the count together with the mode. A bar still fading out with "12 selected" therefore
    // can't be reading this model.
    bar->on_done = record(m, "done", [](Model& x) { x.selection_mode = false, x.selected = 0; });
  }
  ListControls controls{std::move(sort),
                        std::move(chips),
                        std::move(bar),
                        ui::search_field::SearchField{"search", m.search},
                        "12 transcriptions \u00B7 1:02:05 total",
                        std::move(filter),
                        record(m, "select", [](Model& x) { x.selection_mode = true; }),
                        record(m, "clear all chips")};
  // On the list card's surface, as the pages show it.
  auto root = fw::div()
                  .size_full()
                  .bg(theme::ActiveTheme::theme(app).colors.surface)
                  .child(std::move(controls).render(w, app));
  if (auto layer = ui::menu_list::layer(w, app)) std::move(root).child(std::move(*layer));
  return root;
}

// The harness is declared before the model, so it is built first and destroyed last; the text
// input entity in the model is released while its app still exists.
struct ToolbarStand {
  testing::ControlsHarness c;
  Model m;
  explicit ToolbarStand(bool dark = false) : c(dark) {
    // The input must exist before open(), because the draw function reads it. That function also
    // captures this, so a stand must stay where it was constructed.
    m.search = c.app().new_entity<ui::text_input::TextInput>(
        ui::text_input::TextInput(c.app()).placeholder("Search"));
    c.open({820, 420}, [this](Window& w, App& app) { return toolbar(m, w, app); });
  }
  Window& w() { return *c.w; }
  // Opacity of the element with that id's nearest faded ancestor is not
  // exposed; the bar's count text tells whether the bar is drawn at all.
  bool bar_drawn() { return find_bounds(w(), "selection-done").has_value(); }
  // Each row is recognised by a button that only it holds. During a cross-fade both checks are
  // true at once.
  bool toolbar_drawn() { return find_bounds(w(), "list-select").has_value(); }
};

TEST(ListControls, ToolbarRowChipsAndClearAll) {
  ToolbarStand s;
  EXPECT_TRUE(shows_text(s.w(), "12 transcriptions \u00B7 1:02:05 total"));
  EXPECT_TRUE(shows_text(s.w(), "Filter"));
  EXPECT_TRUE(shows_text(s.w(), "Select"));
  // No active filter: no chip row, so no "Clear all".
  EXPECT_FALSE(find_bounds(s.w(), "list-filter-chips"));
  EXPECT_FALSE(shows_text(s.w(), "Clear all"));
  EXPECT_FALSE(shows_text(s.w(), "0"));  // no badge at count 0

  s.m.chips = {"Failed", ""};
  // The chips were set behind the controls' back, without a handler that calls refresh(), so a
  // frame is drawn explicitly.
  s.c.frame();
  ASSERT_TRUE(find_bounds(s.w(), "list-filter-chips"));
  EXPECT_TRUE(shows_text(s.w(), "Status: Failed"));
  EXPECT_TRUE(shows_text(s.w(), "Status"));  // an empty label shows only its category
  EXPECT_TRUE(shows_text(s.w(), "2"));       // the filter button's badge
  // The chips row lies below the toolbar row.
  EXPECT_GT(find_bounds(s.w(), "list-filter-chips")->top(), find_bounds(s.w(), "list-select")->bottom());
  // These handlers only log, so the chips stay in the model and "Clear all" is still there for the
  // second click.
  ASSERT_TRUE(click_id(s.w(), fw::ElementId("filter-chip", 0)));
  ASSERT_TRUE(click_id(s.w(), "list-filter-chips-clear-all"));
  EXPECT_EQ(s.m.calls, (std::vector<std::string>{"remove Failed", "clear all chips"}));
}

TEST(ListControls, SelectAndDoneCrossFadeWhileOtherChangesJump) {
  ToolbarStand s;
  // The counter is compared with its value before the click, so the test doesn't depend on where
  // it starts.
  const auto before = AnimatedToggles::current(s.c.app());
  ASSERT_TRUE(click_id(s.w(), "list-select"));
  // The click moves the counter by one. The jumps at the end of the test change the mode without a
  // click, and there no fade runs.
  EXPECT_EQ(AnimatedToggles::current(s.c.app()), before + 1);
  ASSERT_TRUE(s.m.selection_mode);
  s.c.frame();
  // Mid-way both rows are drawn, the column tinted with the accent.
  s.c.advance(0.07);
  EXPECT_TRUE(s.bar_drawn());
  EXPECT_TRUE(s.toolbar_drawn());
  // 0.17 s after the start the toolbar row is gone, while at 0.07 s it was still drawn.
  s.c.advance(0.1);
  EXPECT_TRUE(s.bar_drawn());
  EXPECT_FALSE(s.toolbar_drawn());
  EXPECT_TRUE(shows_text(s.w(), "0 selected"));

  // Nothing selected: Clear and Delete do nothing; Select All works.
  ASSERT_TRUE(click_id(s.w(), "selection-clear"));
  // A true result only means the element was found and pressed. Whether its handler ran is read
  // from the log, which still holds just "select".
  ASSERT_TRUE(click_id(s.w(), "selection-delete"));
  EXPECT_EQ(s.m.calls, (std::vector<std::string>{"select"}));
  ASSERT_TRUE(click_id(s.w(), "selection-select-all"));
  s.c.frame();
  EXPECT_TRUE(shows_text(s.w(), "12 selected"));
  // All selected: Select All is off, the deletes are on.
  ASSERT_TRUE(click_id(s.w(), "selection-select-all"));
  // The delete handlers change nothing in the model, so all 12 stay selected and both buttons can
  // be pressed in turn.
  ASSERT_TRUE(click_id(s.w(), "selection-delete"));
  ASSERT_TRUE(click_id(s.w(), "selection-delete-all"));
  EXPECT_EQ(s.m.calls, (std::vector<std::string>{"select", "select all", "delete", "delete all"}));

  // Done fades the bar out with its last count while the page is back already.
  ASSERT_TRUE(click_id(s.w(), "selection-done"));
  s.c.frame();
  s.c.advance(0.05);
  EXPECT_TRUE(s.toolbar_drawn());
  EXPECT_TRUE(s.bar_drawn());
  // The model's count is already 0 here, so the text comes from what the leaving bar kept.
  EXPECT_TRUE(shows_text(s.w(), "12 selected"));
  // The leaving copy does nothing.
  ASSERT_TRUE(click_id(s.w(), "selection-delete-all"));
  // A handler that still worked would have put "delete all" at the end of the log.
  EXPECT_EQ(s.m.calls.back(), "done");
  s.c.advance(0.2);
  EXPECT_FALSE(s.bar_drawn());

  // Entering and leaving without the clicks (a page rebuilt, a bulk delete) jumps.
  s.m.selection_mode = true;
  // One frame without advancing the clock is enough, since nothing is animated.
  s.c.frame();
  EXPECT_FALSE(s.toolbar_drawn());
  EXPECT_TRUE(s.bar_drawn());
  s.m.selection_mode = false;
  s.c.frame();
  EXPECT_FALSE(s.bar_drawn());
  EXPECT_TRUE(s.toolbar_drawn());
}

TEST(ListControls, FilterPopoverHeaderOptionsAndDismissal) {
  ToolbarStand s;
  ASSERT_TRUE(click_id(s.w(), "filter"));
  s.c.frame();
  ASSERT_TRUE(find_bounds(s.w(), "filter-popover"));
  EXPECT_TRUE(shows_text(s.w(), "No filters applied"));
  EXPECT_TRUE(shows_text(s.w(), "1 selected"));
  const auto popover = *find_bounds(s.w(), "filter-popover-panel");
  EXPECT_FLOAT_EQ(popover.size.width, FilterPopover::kWidth);
  EXPECT_FLOAT_EQ(popover.size.height, FilterPopover::kHeight);
  // Nothing applied: "Clear all" is disabled.
  ASSERT_TRUE(click_id(s.w(), "filter-popover-clear-all"));
  // The press landed on the button, yet neither its handler nor the dismiss handler ran.
  EXPECT_TRUE(s.m.calls.empty());
  ASSERT_TRUE(click_id(s.w(), fw::ElementId("filter-option", 1)));
  ASSERT_TRUE(click_id(s.w(), fw::ElementId("filter-tab", 3)));
  // Pressing inside the panel does not dismiss it, so the second click still finds its tab.
  EXPECT_EQ(s.m.calls, (std::vector<std::string>{"option Today", "tab App"}));

  s.m.chips = {"a", "b", "c"};
  // Switches the variant from rows to a message; the next frame shows the text in their place.
  s.m.options = std::string("No source app data");
  s.c.frame();
  EXPECT_TRUE(shows_text(s.w(), "3 active"));
  EXPECT_TRUE(shows_text(s.w(), "No source app data"));
  EXPECT_TRUE(shows_text(s.w(), "3"));  // the Status tab's badge
  s.m.calls.clear();
  ASSERT_TRUE(click_id(s.w(), "filter-popover-clear-all"));
  // The handler leaves the chips alone, so the button stays enabled and logs a second time.
  ASSERT_TRUE(click_id(s.w(), "filter-popover-clear-all"));
  EXPECT_EQ(s.m.calls, (std::vector<std::string>{"popover clear all", "popover clear all"}));

  // A press on the filter button itself is left to its click, which closes it.
  s.m.calls.clear();
  ASSERT_TRUE(click_id(s.w(), "filter"));
  s.c.frame();
  EXPECT_FALSE(s.m.popover_open);
  // If the press had dismissed the popover as well, the click's toggle would have opened it again:
  // true, false, true.
  EXPECT_EQ(s.m.calls, std::vector<std::string>{});
  EXPECT_FALSE(find_bounds(s.w(), "filter-popover"));
  // A press elsewhere closes it through the dismiss handler.
  ASSERT_TRUE(click_id(s.w(), "filter"));
  s.c.frame();
  // Near the bottom left of the 820 x 420 window, away from both the button and the panel.
  testing::press(s.w(), {10, 400});
  EXPECT_EQ(s.m.calls, std::vector<std::string>{"dismiss"});
  EXPECT_FALSE(s.m.popover_open);
}

TEST(ListControls, PopoverButtonBoundsIncludeTheirLeftAndTopEdges) {
  // The right edge is 100 + 80 = 180 and the bottom 20 + 32 = 52. Points on the left and top edges
  // count as inside, points on the right and bottom edges don't.
  const fw::Bounds b{{100, 20}, {80, 32}};
  EXPECT_TRUE(PopoverButton::dismiss_ignored(b, {100, 20}));
  EXPECT_TRUE(PopoverButton::dismiss_ignored(b, {179.9f, 51.9f}));
  EXPECT_FALSE(PopoverButton::dismiss_ignored(b, {180, 30}));
  EXPECT_FALSE(PopoverButton::dismiss_ignored(b, {120, 52}));
  EXPECT_FALSE(PopoverButton::dismiss_ignored(b, {99.9f, 30}));
}

TEST(SelectionPieces, CheckmarkStrokesFollowTheProgress) {
  testing::ControlsHarness c;
  // The paint callback reads this by reference, so setting it and drawing a frame moves the mark.
  float progress = 0.5f;
  c.open({60, 60}, [&](Window&, App&) {
    return fw::AnyElement(
        fw::div().size_full().child(fw::canvas({}, [&](fw::Bounds, Window& w, App&) {
                                      paint_checkmark({{22, 22}, {16, 16}}, fw::black(), progress, w);
                                    }).style([](fw::Style& s) { s.width = s.height = fw::px(60); })));
  });
  auto paths = [&] {
    // The pointers lead into the current scene, so the list is collected again after each frame
    // and not kept across one.
    std::vector<const fw::PathPrim*> out;
    for (const auto& p : c.w->scene().primitives())
      if (auto* path = std::get_if<fw::PathPrim>(&p)) out.push_back(path);
    return out;
  };
  // The short stroke is under half the mark: at 0.5 it is whole and the long one begun.
  const float r = 16, l1 = std::hypot(0.18f * r, 0.16875f * r), l2 = std::hypot(0.32f * r, 0.375f * r);
  ASSERT_LT(l1, (l1 + l2) / 2);
  auto drawn = paths();
  // Must hold before the second path is indexed.
  ASSERT_EQ(drawn.size(), 2u);
  const auto& second = drawn[1]->path.segments();
  const fw::Point start = second[0].a, end = second[1].a;
  EXPECT_NEAR(std::hypot(end.x - start.x, end.y - start.y), 0.5f * (l1 + l2) - l1, 0.01f);
  EXPECT_FLOAT_EQ(drawn[0]->stroke_width, 0.1125f * r);
  // 0.2 * 11.84 is about 2.37, less than the short stroke, so only one path is drawn.
  progress = 0.2f;
  c.frame();
  EXPECT_EQ(paths().size(), 1u);
  // Progress this close to zero draws nothing at all, not even a dot.
  progress = 0.0005f;
  c.frame();
  EXPECT_EQ(paths().size(), 0u);
}

TEST(SelectionPieces, ColumnSpringsInOnlyAfterAClickedToggle) {
  testing::ControlsHarness c;
  // Empty means the list is not in selection mode; a value means it is, and tells whether the row
  // is checked.
  std::optional<bool> selection;
  SelectionColumn seen;
  c.open({200, 60}, [&](Window& w, App& app) {
    // Copied out on each draw, so the checks below see the state of the latest frame.
    seen = SelectionColumn::of("row-1", selection, w, app);
    return fw::AnyElement(fw::div());
  });
  EXPECT_FLOAT_EQ(seen.progress, 0);
  EXPECT_FALSE(seen.checkbox());
  // A mode change without the counter moving jumps.
  selection = true;
  c.frame();
  EXPECT_FLOAT_EQ(seen.progress, 1);
  EXPECT_FLOAT_EQ(seen.check_progress, 1);
  // "Done": the counter moves, the column springs out over 0.22 s; the
  // checked look fades with it.
  AnimatedToggles::increment(c.app());
  // Ends the mode after the counter has moved; with the counter still, the next frame would jump
  // straight to 0.
  selection.reset();
  c.frame();
  c.advance(0.05);
  EXPECT_GT(seen.progress, 0);
  EXPECT_LT(seen.progress, 1);
  EXPECT_FALSE(seen.checked);
  // The row no longer counts as checked, but the mark follows the column's progress, so both leave
  // together and the checkbox is still drawn.
  EXPECT_FLOAT_EQ(seen.check_progress, seen.progress);
  ASSERT_TRUE(seen.checkbox());
  // 0.55 s in all, well past the 0.22 s, so the column has come to rest.
  c.advance(0.5);
  EXPECT_FLOAT_EQ(seen.progress, 0);
}

TEST(ListControlsGallery, ToolbarPopoverAndSelectionMode) {
  ToolbarStand s;
  s.m.chips = {"Failed", "Completed"};
  // Draws from the stand's model, so each picture set needs only the model changed before it.
  auto draw = [&](Window& w, App& app) { return toolbar(s.m, w, app); };
  EXPECT_EQ(s.c.h.gallery("list-controls-toolbar", {820, 140}, draw).size(), 4u);
  s.m.popover_open = true;
  EXPECT_EQ(s.c.h.gallery("list-controls-filter-popover", {820, 420}, draw).size(), 4u);
  s.m.popover_open = false;
  s.m.selection_mode = true;
  // 3 of 12 leaves both Select All and the delete buttons enabled.
  s.m.selected = 3;
  EXPECT_EQ(s.c.h.gallery("list-controls-selection-bar", {820, 140}, draw).size(), 4u);
}

}  // namespace
}  // namespace tavrin::features::list_controls
