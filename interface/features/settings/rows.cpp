/*
 * Turns the row builders into elements and passes changed settings to the core. Each into_element
 * moves its builder into a shared object held by a component closure, so theme colors and window
 * state are read when the component is built, not when the page describes it. Control goes the
 * other way through shared callbacks: a click calls the page's function, which may call
 * save_settings. Child elements are moved out as they are placed, so a built group or row serves
 * for one use.
 */
#include "interface/features/settings/rows.h"

#include <cctype>

#include "core/app/commands/settings.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "interface/features/kit/list_controls/selection.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/component.h"
#include "interface/ui/icon.h"
#include "interface/ui/popover.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/switch.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings {

namespace fw = framework;
using fw::App;
using fw::Window;
using ui::Face;
using ui::Typography;

namespace {

const theme::Theme& theme_of(App& app) { return theme::ActiveTheme::theme(app); }

// Full Unicode case mapping, so "Übersicht" reads "ÜBERSICHT".
std::string upper(const std::string& s) { return tavrin_core::support::unicode::to_upper(s); }

// An absolutely placed outline over a rounded box.
fw::Div ring(float radius, fw::Hsla color) {
  // With no inset on any side it covers its parent without taking room in the layout. The parent
  // must be positioned, which is why the card and the field call relative_pos.
  return fw::div().absolute().inset(fw::px(0)).rounded(lpx(radius)).border(1).border_color(color);
}

}  // namespace

fw::Div page_column(float gap) {
  return fw::div().flex().flex_col().w_full().max_w(lpx(700)).pt(lpx(17)).gap(lpx(gap));
}

fw::Div secondary_text(std::string text, App& app) {
  return Typography::typeface(fw::div(), Face::Inter, 11.5f, 400)
      .line_height(lpx(15.5f))
      .text_color(theme_of(app).colors.text_secondary)
      .child(fw::text(std::move(text)));
}

// Wrapped in a component because the hairline needs the App, which SettingsGroup::rows does not
// have.
fw::AnyElement divider() {
  return ui::component([](Window&, App& app) -> fw::AnyElement { return ui::hairline(app); });
}

SettingsGroup SettingsGroup::rows(std::vector<fw::AnyElement> rows) && {
  bool first = true;
  for (auto& row : rows) {
    // The line goes before every row but the first: three rows become five children. Only rows of
    // this call count, so nothing separates them from children added earlier.
    if (!first) children_.push_back(divider());
    first = false;
    children_.push_back(std::move(row));
  }
  return std::move(*this);
}

fw::AnyElement SettingsGroup::into_element() && {
  // The closure runs after this temporary builder is gone, so it has to own the contents.
  auto self = std::make_shared<SettingsGroup>(std::move(*this));
  return ui::component([self](Window&, App& app) -> fw::AnyElement {
    const auto& t = theme_of(app);
    ui::TrackedText title;
    title.id = self->id_;
    title.text = upper(self->title_);
    title.face = Face::Inter;
    title.size = 10.5f;
    title.weight = 600;
    title.tracking = 1.1f;
    title.color = t.colors.text_tertiary;
    auto card = fw::div().id(self->id_).relative_pos().flex().flex_col().rounded(lpx(12)).bg(
        t.is_dark ? fw::white().opacity(0.025f) : fw::white().opacity(0.6f));
    // The children are moved out of the shared builder here; running the closure a second time
    // would find them spent.
    for (auto& c : self->children_) card.add_child(std::move(c));
    // Added after the rows so that the outline lies over their edges.
    card =
        std::move(card).child(ring(12, t.is_dark ? fw::white().opacity(0.08f) : fw::black().opacity(0.064f)));
    // The margins widen the card by 16 on each side, and the rows pad their contents by the same
    // 16. Row titles therefore start at -16 + 16 = 0, in line with plain text in the page column;
    // the group title gets its own 16 for the same reason.
    return fw::div()
        .flex()
        .flex_col()
        .gap(lpx(8))
        .ml(lpx(-16))
        .mr(lpx(-16))
        .child(fw::div().pl(lpx(16)).child(std::move(title)))
        .child(std::move(card));
  });
}

fw::AnyElement SettingsRow::into_element() && {
  auto self = std::make_shared<SettingsRow>(std::move(*this));
  return ui::component([self](Window& window, App& app) -> fw::AnyElement {
    const auto& c = theme_of(app).colors;
    auto texts =
        fw::div().flex().flex_col().gap(lpx(3)).child(Typography::typeface(fw::div(), Face::Inter, 13, 500)
                                                          .text_color(c.text_primary)
                                                          .child(fw::text(self->title_)));
    // The negative margins take 1.5 off the 15.5 line height, so a one-line description adds 14 to
    // the row plus the gap of 3.
    if (self->description_)
      texts =
          std::move(texts).child(secondary_text(*self->description_, app).mt(lpx(-0.75f)).mb(lpx(-0.75f)));
    fw::AnyElement label = std::move(texts);
    // Without a callback the title stays plain text; with one, the whole width of the label,
    // description included, becomes the button.
    if (self->on_label_click_) {
      auto click = self->on_label_click_;
      label = ui::caption_button(self->id_, self->title_, window, app)
                  .w_full()
                  .on_click([click](const fw::ClickEvent&, Window& w, App& a) { (*click)(w, a); })
                  .child(std::move(label));
    }
    // The label takes the free width and may shrink below its text, while the control keeps its
    // size. A long title therefore gives way before the switch or field does.
    auto row = fw::div()
                   .id(self->id_)
                   .flex_row()
                   .items_center()
                   .gap(lpx(24))
                   .p_x(lpx(16))
                   .p_y(lpx(13))
                   .w_full()
                   .min_h(lpx(52))
                   .child(fw::div().flex_1().min_w(fw::px(0)).child(std::move(label)));
    if (self->control_) {
      auto control = fw::div().flex_shrink_0().child(std::move(*self->control_));
      // Ties the control to the row's title for assistive technology, since the visible title is a
      // separate element.
      control.accessibility_ref().names_control = self->title_;
      std::move(row).child(std::move(control));
    }
    return row;
  });
}

SettingsField SettingsField::menu(fw::ElementId id, std::string label,
                                  std::vector<ui::menu::MenuEntry> entries, Window& window) {
  // The cell is looked up by a key made from the field's id, so ids must differ between fields or
  // two menus would share one anchor. The field writes its bounds there and the click handler
  // reads them.
  auto anchor = ui::popover::AnchorBounds::keyed("settings-field:" + id.key(), window).bounds;
  auto open = callback([anchor, entries = std::move(entries)](Window& w, App& app) {
    ui::menu_list::open(entries, ui::menu::AnchorElement{anchor, ui::menu::Side::Below}, w, app);
  });
  return SettingsField(std::move(id), std::move(label), anchor, std::move(open));
}

fw::AnyElement SettingsField::into_element() && {
  auto self = std::make_shared<SettingsField>(std::move(*this));
  return ui::component([self](Window& window, App& app) -> fw::AnyElement {
    const auto& t = theme_of(app);
    auto click = self->on_click_;
    auto cell = self->anchor_;
    // An invisible layer that fills the field and records where it ended up. It asks for a refresh
    // only when the bounds differ from the stored ones; doing so each time would keep the window
    // drawing without end. A field without an anchor cell records nothing.
    auto tracker = fw::canvas(
                       [cell](fw::Bounds b, Window& w, App&) {
                         if (cell && !(*cell == b)) {
                           *cell = b;
                           w.refresh();
                         }
                       },
                       [](fw::Bounds, Window&, App&) {})
                       .style([](fw::Style& s) {
                         s.position = fw::Position::Absolute;
                         s.inset = fw::Edges<fw::Length>::all(fw::px(0));
                       });
    // The width is fixed, so a long label is truncated rather than widening the field. The empty
    // stretching div after it pushes the chevrons to the right edge.
    auto field =
        ui::button(self->id_, self->label_, true, window, app)
            .relative_pos()
            .flex_row()
            .flex_shrink_0()
            .items_center()
            .gap(lpx(8))
            .p_x(lpx(10))
            .w(lpx(220))
            .h(lpx(28))
            .rounded(lpx(7))
            .bg(t.overlay_tint(0.035f))
            .on_click([click](const fw::ClickEvent&, Window& w, App& a) {
              // A field may be built with no callback; it then shows its value and ignores clicks.
              if (click) (*click)(w, a);
            })
            .child(std::move(tracker))
            .child(Typography::typeface(fw::div(), Face::Inter, 12.5f, 500)
                       .min_w(fw::px(0))
                       .overflow_hidden()
                       .truncate()
                       .text_color(t.colors.text_primary)
                       .child(fw::text(self->label_)))
            .child(fw::div().flex_1())
            .child(ui::icon::Icon{9.5f, t.colors.text_tertiary, ui::icon::IconName::ChevronsUpDown}.render())
            .child(ring(7, t.colors.border.opacity(0.8f)));
    return ui::with_focus_ring(std::move(field), self->id_, window, app);
  });
}

fw::AnyElement SettingsCheckbox::into_element() && {
  auto self = std::make_shared<SettingsCheckbox>(std::move(*this));
  return ui::component([self](Window& window, App& app) -> fw::AnyElement {
    const auto& t = theme_of(app);
    // The click only reports. The mark changes when the owner flips its own value and builds the
    // check box again.
    auto click = self->on_click;
    auto box = ui::button(self->id, self->label, true, window, app)
                   .flex_row()
                   .flex_shrink_0()
                   .items_center()
                   .gap(lpx(4))
                   .accessibility({fw::Role::CheckBox, self->label, {}, {}, self->checked})
                   .on_click([click](const fw::ClickEvent&, Window& w, App& a) {
                     if (click) (*click)(w, a);
                   })
                   .child(list_controls::SelectionToggle{self->checked, ""}.into_element())
                   .child(Typography::typeface(fw::div(), Face::Inter, 12.5f, 500)
                              .text_color(t.colors.text_primary)
                              .child(fw::text(self->label)));
    return ui::with_focus_ring(std::move(box), self->id, window, app);
  });
}

SettingsRow switch_row(const std::string& title, const std::string& description, bool on,
                       std::function<void(bool, Window&, App&)> on_change) {
  // Shared, because both the title and the switch call the same function.
  auto change = std::make_shared<std::function<void(bool, Window&, App&)>>(std::move(on_change));
  return SettingsRow(title + " label", title)
      .description(description)
      .on_label_click(callback([change, on](Window& w, App& a) { (*change)(!on, w, a); }))
      .control(ui::Switch(title + " switch", title, on,
                          [change](bool value, Window& w, App& a) { (*change)(value, w, a); }));
}

void save_settings(tavrin_core::app::SettingsCommands& settings, tavrin_core::settings::SettingsPatch patch) {
  // The settings come back through SettingsChanged; the answer is not needed.
  if (auto saved = settings.update_settings(std::move(patch)); !saved)
    tavrin_core::support::log::logger("tavrin::features::settings")
        .error("could not save settings: {}", saved.error().message());
}

}  // namespace tavrin::features::settings
