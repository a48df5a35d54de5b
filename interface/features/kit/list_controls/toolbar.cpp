/*
 * Builds the toolbar above a list, its filter, sort and chip controls, and the cross-fade to the
 * selection bar. The controls are values whose render consumes them, moving handlers and content
 * into the element tree, so each is rendered once and then dropped. ListControls::render puts them
 * together and asks selection_mode_progress how far the fade has come. What must outlast a frame,
 * such as the bounds of the menu button and the last selection bar, is kept in the window under
 * fixed keys. A click on "Select" bumps the shared counter before calling the page, which is what
 * allows the fade to animate.
 */
#include "interface/features/kit/list_controls/toolbar.h"

#include "interface/features/kit/list_controls/dividers.h"
#include "interface/features/kit/stats/text.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/component.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::list_controls {

namespace fw = framework;
using ui::rpx;

namespace {

const theme::colors::Colors& colors(fw::App& app) { return theme::ActiveTheme::theme(app).colors; }

fw::AnyElement label_text(std::string s, float size, float weight, fw::Hsla color) {
  return ui::Typography::typeface(fw::div(), ui::Face::Inter, size, weight)
      .text_color(color)
      .whitespace_nowrap()
      .child(fw::text(std::move(s)));
}

// Records the laid-out bounds of its parent into `cell` (absolute, insets 0).
fw::AnyElement bounds_tracker(const ui::popover::AnchorBounds& cell) { return cell.tracker(); }

// The last selection bar shown. The page stops supplying one as soon as the mode ends, and the
// fade-out still needs something to draw.
struct LeavingBar {
  std::optional<SelectionBar> bar;
};

}  // namespace

ui::ClickHandler on_click(Action action) {
  // The result is a handler even for an empty action, which is checked at the time of the click
  // and then does nothing.
  return [action = std::move(action)](const fw::ClickEvent&, fw::Window& w, fw::App& a) {
    if (action) action(w, a);
  };
}

bool PopoverButton::dismiss_ignored(fw::Bounds b, fw::Point p) { return b.contains(p); }

fw::AnyElement PopoverButton::render(fw::Window& window, fw::App& app) && {
  auto button = ui::AccessoryButton(id, label)
                    .icon(icon)
                    .label_weight(600)
                    .count(count)
                    .accent(popover.has_value() || count != 0)
                    .on_click(list_controls::on_click(on_click));
  // The tracker fills this relative wrapper, which holds just the button in the flow, so the
  // recorded bounds are the button's. Both the popover's position and the test in dismiss_ignored
  // rest on them.
  auto wrapper =
      fw::div().relative_pos().flex_shrink_0().child(std::move(button)).child(bounds_tracker(anchor));
  if (popover) {
    auto cell = anchor.bounds;
    Action dismiss = std::move(popover->on_dismiss);
    auto on_dismiss = [cell, dismiss](fw::Window& w, fw::App& a) {
      // The cell is read when the press arrives, so the test uses the latest recorded bounds.
      // Without it, a press on the button would close the popover and the click that follows would
      // find it closed and open it again.
      if (dismiss_ignored(*cell, w.mouse_position())) return;
      if (dismiss) dismiss(w, a);
    };
    // Builds a text id from whichever form the element id has: a string as it is, a number in
    // decimal, and a pair by its string alone, so ("filter", 3) gives "filter-popover".
    const std::string popover_id = std::visit(
        [](const auto& v) -> std::string {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) return v;
          if constexpr (std::is_same_v<V, std::uint64_t>) return std::to_string(v);
          if constexpr (std::is_same_v<V, std::pair<std::string, std::uint64_t>>) return v.first;
        },
        id.value);
    std::move(wrapper).child(
        ui::popover::Popover(popover_id + "-popover", *anchor.bounds, std::move(popover->content), on_dismiss)
            .render(window, app));
  }
  return wrapper;
}

fw::AnyElement MenuButton::render(fw::Window& window, fw::App&) && {
  // Kept across frames: a fresh cell would see new bounds in every prepaint
  // and redraw the window for ever.
  auto cell = ui::popover::AnchorBounds::keyed("menu-button:" + id.key(), window);
  // The handler holds the bounds cell, not a copy of its value, so the menu opens where the button
  // was last laid out. The lambda is not mutable, which leaves the entries in place for further
  // clicks.
  auto opened = [entries = std::move(entries), bounds = cell.bounds](const fw::ClickEvent&, fw::Window& w,
                                                                     fw::App& a) {
    ui::menu_list::open(entries, ui::menu::AnchorElement{bounds, ui::menu::Side::Below}, w, a);
  };
  return fw::div()
      .relative_pos()
      .flex_shrink_0()
      .child(ui::AccessoryButton(id, label).icon(icon).label_weight(600).on_click(std::move(opened)))
      .child(bounds_tracker(cell));
}

fw::AnyElement FilterTabButton::render(fw::Window& window, fw::App& app) && {
  const auto& c = colors(app);
  // The icon sits in a cell of fixed width, so labels line up from tab to tab whatever the icon's
  // shape. The label takes the remaining room and pushes the count to the far edge.
  auto el = ui::button(id, label, true, window, app)
                .w_full()
                .flex_row()
                .items_center()
                .gap(rpx(8))
                .p_y(rpx(8))
                .p_x(rpx(10))
                .rounded(rpx(8))
                .when(selected, [&](auto d) { return std::move(d).bg(c.background.opacity(0.88f)); })
                .child(fw::div().flex().flex_shrink_0().w(rpx(16)).items_center().justify_center().child(
                    ui::icon::Icon{12, selected ? c.accent : c.text_tertiary, icon}.render()))
                .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 12.5f, 500)
                           .flex_1()
                           .min_w(fw::px(0))
                           .whitespace_nowrap()
                           .text_color(selected ? c.text_primary : c.text_secondary)
                           .child(fw::text(label)));
  // A zero count draws no badge at all, so a category with nothing to count shows just its icon
  // and label.
  if (count > 0)
    std::move(el).child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 10, 700)
                            .font_features(stats::tabular_digits())
                            .p_y(rpx(2))
                            .p_x(rpx(5))
                            .rounded(fw::px(9999))
                            .bg(selected ? c.accent : c.background)
                            .text_color(selected ? fw::white() : c.text_tertiary)
                            .child(fw::text(std::to_string(count))));
  // The focus ring takes the element and hands back a new one, so the result must be assigned
  // before the click handler is attached to it.
  el = ui::with_focus_ring(std::move(el), id, window, app);
  if (on_click) std::move(el).on_click(std::move(on_click));
  return el;
}

fw::AnyElement FilterOptionButton::render(fw::Window& window, fw::App& app) && {
  const auto& c = colors(app);
  auto el = ui::button(id, label, true, window, app)
                .w_full()
                .flex_row()
                .items_center()
                .gap(rpx(10))
                .p_y(rpx(8))
                .p_x(rpx(10))
                .rounded(rpx(8))
                .when(selected, [&](auto d) { return std::move(d).bg(c.accent.opacity(0.10f)); })
                .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 12.5f, 500)
                           .flex_1()
                           .min_w(fw::px(0))
                           .overflow_hidden()
                           .truncate()
                           .text_color(c.text_primary)
                           .child(fw::text(label)));
  // The cell for the check is added whether or not the option is selected. Selecting an option
  // therefore does not change the room its label has or where the label is cut off.
  auto mark = fw::div().flex().flex_shrink_0().w(rpx(8)).items_center().justify_center();
  if (selected) std::move(mark).child(ui::icon::Icon{11, c.accent, ui::icon::IconName::Check}.render());
  std::move(el).child(std::move(mark));
  // Tells assistive technology about the selection, which is otherwise shown only by the tint and
  // the check.
  el.accessibility_ref().selected = selected;
  el = ui::with_focus_ring(std::move(el), id, window, app);
  if (on_click) std::move(el).on_click(std::move(on_click));
  return el;
}

std::string ListFilterChip::text(const std::string& category, const std::string& label) {
  return label.empty() ? category : category + ": " + label;
}

fw::AnyElement ListFilterChip::render(fw::Window& window, fw::App& app) && {
  const auto& c = colors(app);
  // Only the cross is a button; the rest of the chip does not react to clicks. Its own label names
  // the filter, so several chips can be told apart without seeing them.
  auto remove = ui::button(id, "Remove " + label, true, window, app)
                    .flex()
                    .flex_shrink_0()
                    .items_center()
                    .justify_center()
                    .size(rpx(14))
                    .rounded(fw::px(9999))
                    .child(ui::icon::Icon{8.5f, c.text_tertiary, ui::icon::IconName::X}.render());
  remove = ui::with_focus_ring(std::move(remove), id, window, app);
  if (on_remove) std::move(remove).on_click(std::move(on_remove));
  // The outline is an absolute child laid over the chip, so it takes no part in the layout and the
  // chip's size comes from its padding and content alone.
  return fw::div()
      .relative_pos()
      .flex_shrink_0()
      .flex_row()
      .items_center()
      .gap(rpx(5))
      .pt(rpx(5))
      .pr(rpx(5))
      .pb(rpx(5))
      .pl(rpx(9))
      .rounded(fw::px(9999))
      .bg(c.background.opacity(0.72f))
      .child(label_text(label, 11.5f, 500, c.text_secondary))
      .child(std::move(remove))
      .child(fw::div().absolute().inset(fw::px(0)).rounded(rpx(12)).border(1).border_color(
          c.border.opacity(0.82f)));
}

fw::AnyElement ListControls::render(fw::Window& window, fw::App& app) && {
  const auto& c = colors(app);
  const bool bar_present = selection_bar.has_value();
  // 0 is the plain toolbar and 1 the selection bar. This runs on every render, whatever the mode,
  // because it also updates the counter value remembered under the key.
  const float p =
      selection_mode_progress("list-controls-selection-mode", bar_present, true, 0.15, window, app);
  auto leaving = window.element_state<LeavingBar>("list-controls-leaving-bar");
  // Refreshed on each render in selection mode, so the copy that fades out shows the count from
  // the last one. Its actions are inert because the mode is already over by then.
  if (bar_present) leaving->bar = selection_bar->inert_copy();

  auto row = [] { return fw::div().flex_row().items_center().gap(rpx(4)).min_h(rpx(32)); };
  std::optional<fw::AnyElement> toolbar_row, selection_row;
  // The toolbar row is skipped only once the selection bar has fully faded in. Outside selection
  // mode it is built at any progress, since it is then the row that gives the stack its height.
  if (!(bar_present && p >= 1)) {
    auto select = [done = std::move(on_select)](const fw::ClickEvent& e, fw::Window& w, fw::App& a) {
      // Must come before the page's handler: that handler switches the mode, and a render that
      // finds the counter unmoved would jump to the bar without a fade.
      AnimatedToggles::increment(a);
      if (done) done(e, w, a);
    };
    toolbar_row =
        fw::AnyElement(row()
                           .opacity(1 - p)
                           .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 12.5f, 500)
                                      .font_features(stats::tabular_digits())
                                      .min_w(fw::px(0))
                                      .overflow_hidden()
                                      .truncate()
                                      .text_color(c.text_secondary)
                                      .child(fw::text(summary)))
                           .child(fw::div().flex_1().min_w(rpx(12)))
                           .child(std::move(filter).render(window, app))
                           .child(toolbar_divider(app))
                           .child(std::move(sort).render(window, app))
                           .child(toolbar_divider(app))
                           .child(ui::AccessoryButton("list-select", "Select")
                                      .icon(ui::icon::IconName::ListChecks)
                                      .on_click(select))
                           .child(fw::div().flex_shrink_0().pl(rpx(10)).child(search.render(window, app))));
  }
  // The live bar while the mode is on, the stored copy while it fades out, and nothing once
  // progress is back at 0. At progress 0.6 after "Done", the copy is drawn at opacity 0.6 over a
  // toolbar at 0.4.
  const SelectionBar* shown_bar =
      bar_present ? &*selection_bar : (p > 0 && leaving->bar ? &*leaving->bar : nullptr);
  if (shown_bar) selection_row = fw::AnyElement(row().opacity(p).child(shown_bar->render(window, app)));

  // The current mode's row lies in the flow; the other is laid over it.
  auto stack = fw::div().relative_pos();
  auto overlay = [](fw::AnyElement e) { return fw::div().absolute().inset(fw::px(0)).child(std::move(e)); };
  // Placement follows the mode, not the progress, so the stack takes the height of the new row
  // from the first frame of the fade. The outgoing row is added last and so lies on top.
  if (bar_present) {
    if (selection_row) std::move(stack).child(std::move(*selection_row));
    if (toolbar_row) std::move(stack).child(overlay(std::move(*toolbar_row)));
  } else {
    if (toolbar_row) std::move(stack).child(std::move(*toolbar_row));
    if (selection_row) std::move(stack).child(overlay(std::move(*selection_row)));
  }

  auto column = fw::div().flex_col().gap(rpx(10)).p_y(rpx(12)).p_x(rpx(24)).child(std::move(stack));
  // The tint fades with the bar, from none to an opacity of 0.06, and is left out entirely at
  // progress 0.
  if (p > 0) std::move(column).bg(c.accent.opacity(0.06f * p));
  // Without chips neither the row nor "Clear all" is added, so the column leaves no gap for them.
  if (!chips.empty()) {
    // Chips that do not fit scroll sideways instead of wrapping, which keeps the toolbar's height
    // independent of their number. "Clear all" is the last child of the same row and scrolls with
    // them.
    auto chip_row = fw::div()
                        .id("list-filter-chips")
                        .overflow_x_scroll()
                        .flex_row()
                        .items_center()
                        .gap(rpx(6))
                        .p_y(rpx(1));
    for (auto& chip : chips) std::move(chip_row).child(std::move(chip).render(window, app));
    auto clear = ui::button("list-filter-chips-clear-all", "Clear all", true, window, app)
                     .flex_shrink_0()
                     .ml(rpx(2))
                     .child(label_text("Clear all", 11.5f, 500, c.text_tertiary));
    clear = ui::with_focus_ring(std::move(clear), "list-filter-chips-clear-all", window, app);
    if (on_clear_all) std::move(clear).on_click(std::move(on_clear_all));
    std::move(chip_row).child(std::move(clear));
    std::move(column).child(std::move(chip_row));
  }
  return column;
}

}  // namespace tavrin::features::list_controls
