/*
 * Builds the settings dialog: a sidebar of tabs beside a scrolling column with the chosen page,
 * plus the separate background that goes behind them. A click on a tab reaches select through a
 * weak handle, which swaps page_view and asks for a render; render then draws whatever page_view
 * holds. Pages are made anew at each selection except Feedback, which is created with the view and
 * reused. render and surface both take their size from DialogSize, which keeps the sidebar and its
 * background strip aligned.
 */
#include "interface/features/settings/settings_view.h"

#include <algorithm>

#include "interface/app/state.h"
#include "interface/features/settings/app/app_page.h"
#include "interface/features/settings/audio/audio_page.h"
#include "interface/features/settings/feedback/feedback_page.h"
#include "interface/features/settings/plain_page.h"
#include "interface/features/settings/preferences.h"
#include "interface/features/settings/rows.h"
#include "interface/features/settings/shortcuts/shortcuts_page.h"
#include "interface/features/settings/sync/sync_page.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/tracked_text.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings {

namespace fw = framework;
using fw::App;
using fw::Context;
using fw::Window;

namespace {

constexpr float kSidebarWidth = 220;

// Shared by the sidebar heading and the page title, so the two match and both are announced as
// headings.
ui::TrackedText title_text(fw::ElementId id, std::string text, App& app) {
  ui::TrackedText t;
  t.id = std::move(id);
  t.text = std::move(text);
  t.size = 22;
  t.weight = 400;
  t.tracking = -0.3f;
  t.face = ui::Face::NotoSerif;
  t.color = theme::ActiveTheme::theme(app).colors.text_primary;
  t.role = fw::Role::Heading;
  return t;
}

fw::Hsla strip_color(bool dark) { return fw::Hsla::from_rgb_hex(dark ? 0x0E0F0B : 0xEBE8DF); }

// One tab of the sidebar.
fw::AnyElement sidebar_row(SettingsTab tab, bool selected, ClickCallback on_click, Window& window, App& app) {
  const auto& t = theme::ActiveTheme::theme(app);
  const auto& c = t.colors;
  // Built from the label, as in "settings-tab-Audio", so two tabs must not share a label.
  const std::string id = "settings-tab-" + std::string(label(tab));
  // The selected tab keeps its fill; another one shows the hover's at once.
  const fw::Hsla hovered = selected ? fw::white().opacity(t.is_dark ? 0.07f : 0.75f)
                                    : (t.is_dark ? fw::white().opacity(0.04f) : fw::black().opacity(0.035f));
  fw::HoverFill background{0, nullptr, [selected, hovered](float h) -> std::optional<fw::Hsla> {
                             if (selected || h > 0) return hovered;
                             return std::nullopt;
                           }};
  auto row = ui::button(id, std::string(label(tab)), true, window, app)
                 .relative_pos()
                 .flex_row()
                 .items_center()
                 .gap(lpx(9))
                 .p_x(lpx(10))
                 .p_y(lpx(7))
                 .rounded(lpx(8))
                 .hover_fill(std::move(background))
                 .on_click([on_click](const fw::ClickEvent&, Window& w, App& a) { (*on_click)(w, a); })
                 .child(fw::div().flex().flex_shrink_0().w(lpx(16)).items_center().justify_center().child(
                     ui::icon::Icon{12.5f, selected ? c.accent : c.text_tertiary, icon(tab)}.render()))
                 .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 13, selected ? 500 : 400)
                            .min_w(fw::px(0))
                            .overflow_hidden()
                            .truncate()
                            .text_color(selected ? c.text_primary : c.text_secondary)
                            .child(fw::text(std::string(label(tab)))))
                 .child(fw::div().flex_1());
  // Replaces the button's role, so that the row is announced as a tab inside the tab list that
  // render sets up, together with its selected state.
  row.accessibility_ref().role = fw::Role::Tab;
  row.accessibility_ref().selected = selected;
  // The outline is placed absolutely, so selecting a tab does not change the row's size or move
  // its neighbours.
  if (selected)
    std::move(row).child(fw::div().absolute().inset(fw::px(0)).rounded(lpx(8)).border(1).border_color(
        t.is_dark ? fw::white().opacity(0.05f) : fw::black().opacity(0.04f)));
  return ui::with_focus_ring(std::move(row), id, window, app);
}

}  // namespace

DialogSize DialogSize::for_viewport(fw::Size viewport) {
  // Leaves 64 of the width and 104 of the height free, up to 1000 by 720. A 1280 by 800 window
  // gives 1000 by 696; a window smaller than those margins gives 0 and not a negative size.
  return {std::min(1000.0f, std::max(0.0f, viewport.width - 64)),
          std::min(720.0f, std::max(0.0f, viewport.height - 40 - 64))};
}

fw::Entity<SettingsView> SettingsView::create(const fw::Entity<state::AppState>& app_state, Window&,
                                              App& app) {
  auto view = app.new_entity<SettingsView>();
  view.update(app, [&](SettingsView& v, Context<SettingsView>&) {
    v.app_state = app_state;
    // Has to come before the call to page below, which returns this view for the Feedback tab.
    // Keeping it here lets a half-written report survive a change of tab.
    v.feedback = PageView::of(feedback::FeedbackPage::create(app_state, app));
    v.tab = SettingsTab::Audio;
    v.page_view = page(v.tab, app_state, v.feedback, app);
  });
  return view;
}

PageView SettingsView::page(SettingsTab tab, const fw::Entity<state::AppState>& app_state,
                            const PageView& feedback, App& app) {
  // Every case but Feedback creates a new page, so whatever such a page held beyond the app state
  // starts over when its tab is chosen again.
  switch (tab) {
    case SettingsTab::Audio: return PageView::of(audio::AudioPage::create(app_state, app));
    case SettingsTab::App: return PageView::of(app::AppPage::create(app_state, app));
    case SettingsTab::Preferences: return PageView::of(preferences::PreferencesPage::create(app_state, app));
    case SettingsTab::Shortcuts: return PageView::of(shortcuts::ShortcutsPage::create(app_state, app));
    case SettingsTab::Feedback: return feedback;
    case SettingsTab::Sync: return PageView::of(sync::SyncPage::create(app_state, app));
  }
  // For a value none of the cases names: a page with just the tab's title.
  return PageView::of(app.new_entity<PlainPage>(PlainPage{std::string(label(tab))}));
}

void SettingsView::select(SettingsTab next, Window&, Context<SettingsView>& cx) {
  // A click on the tab already shown must not rebuild its page, which would throw away what the
  // user has open there.
  if (next == tab) return;
  // Stored first because the call below builds the page from the member, not from the argument.
  tab = next;
  // The page shown until now ends with its view, unless it is the Feedback page.
  page_view = page(tab, app_state, feedback, cx.app());
  // Without this the new page would not be drawn until something else caused a render.
  cx.notify();
}

fw::AnyElement SettingsView::render(Window& window, Context<SettingsView>& cx) {
  App& app = cx.app();
  // Read at each render, so the dialog follows the window when it is resized.
  const DialogSize size = DialogSize::for_viewport(window.viewport_size());
  auto tabs =
      fw::div().flex().flex_col().gap(lpx(2)).p_x(lpx(10)).role(fw::Role::TabList).label("Settings sections");
  for (SettingsTab t : all_tabs) {
    // The weak handle keeps the row's callback from holding the view alive. The tab is captured by
    // value, since the loop variable changes with each row.
    auto on_click = callback([weak = cx.weak_entity(), t](Window& w, App& a) {
      weak.update(a, [&](SettingsView& v, Context<SettingsView>& cx) { v.select(t, w, cx); });
    });
    tabs.add_child(sidebar_row(t, t == tab, std::move(on_click), window, app));
  }
  // The fixed width and the ban on shrinking leave all narrowing to the page column.
  auto sidebar = fw::div()
                     .flex()
                     .flex_col()
                     .w(lpx(kSidebarWidth))
                     .flex_shrink_0()
                     .h_full()
                     .child(fw::div()
                                .id("settings-heading")
                                .p_x(lpx(20))
                                .p_y(lpx(18))
                                .child(title_text("settings-title", "Settings", app)))
                     .child(std::move(tabs));
  // The zero minimum height lets the body be shorter than its page, so a long page scrolls instead
  // of stretching the dialog. The header stays outside it and does not move.
  auto body = fw::div()
                  .id("settings-content")
                  .flex_1()
                  .min_h(fw::px(0))
                  .overflow_y_scroll()
                  .child(fw::div().p_x(lpx(28)).pt(lpx(1)).pb(lpx(24)).child(page_view.element()));
  auto scroll = ui::scrollbar::keyed_scroll_handle("settings-content", window, app);
  auto column = fw::div()
                    .id("settings-page")
                    .flex()
                    .flex_col()
                    .flex_1()
                    .min_w(fw::px(0))
                    .h_full()
                    .child(fw::div()
                               .id("settings-header")
                               .p_x(lpx(28))
                               .p_y(lpx(18))
                               .child(title_text("settings-tab-title", std::string(label(tab)), app)))
                    .child(ui::hairline(app))
                    .child(ui::scrollbar::vertical_scrollbar(std::move(body), scroll));
  // The gap of 1 between the sidebar and the column leaves room for the divider line that surface
  // draws behind them.
  return fw::div()
      .id("settings-dialog")
      .flex_row()
      .w(fw::px(size.width))
      .h(fw::px(size.height))
      .gap(lpx(1))
      .accessibility({.role = fw::Role::Dialog, .label = "Settings", .modal = true})
      .child(std::move(sidebar))
      .child(std::move(column));
}

// Draws only the background, so it must follow the layout of render: a strip under the sidebar,
// then a line one pixel wide.
fw::AnyElement SettingsView::surface(Window& window, App& app) {
  const bool dark = theme::ActiveTheme::theme(app).is_dark;
  const fw::Hsla strip = strip_color(dark);
  // A window narrower than the overlay's margins still divides by a width.
  const float card = std::max(1.0f, DialogSize::for_viewport(window.viewport_size()).width);
  const fw::Hsla divider =
      theme::colors::mixed(strip, dark ? fw::white() : fw::black(), dark ? 0.07f : 0.08f);
  // The strip's width is a share of the surface, so it follows the surface if that is drawn at
  // another size. For a dialog 1000 wide the share is 0.22, and for one of 500 it is 0.44; both
  // come to 220, the sidebar's width at a 16-px rem. Only the left corners are rounded, as the
  // right side meets the divider.
  return fw::div()
      .flex_row()
      .size_full()
      .child(fw::div()
                 .id("settings-surface-strip")
                 .flex_shrink_0()
                 .h_full()
                 .w(fw::relative(kSidebarWidth / card))
                 .rounded_corners(fw::px(22), fw::px(0), fw::px(0), fw::px(22))
                 .bg(strip))
      .child(fw::div().flex_shrink_0().h_full().w(fw::px(1)).bg(divider));
}

}  // namespace tavrin::features::settings
