/*
 * Lists installed applications, lets one be selected, and emits ApplicationChosen for it. create
 * builds the entity, wires the search field and starts a background query whose result is posted
 * back to the picker. After that, drawing depends on three things, the loaded list, the search
 * text and selected_id, and the filtered list is worked out again wherever it is needed instead of
 * being stored. Enter and the Add App button both end in add_selected_application; the picker
 * never closes itself but leaves that to whoever listens to its events.
 */
#include "interface/features/apps/picker.h"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "core/app/queries.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "interface/app/post_gate.h"
#include "interface/features/apps/presentation.h"
#include "interface/features/kit/app_icon.h"
#include "interface/framework/events.h"
#include "interface/framework/uniform_list.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/component.h"
#include "interface/ui/field_chrome.h"
#include "interface/ui/icon.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/spinner.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::apps {

using namespace framework;
using tavrin_core::models::InstalledApplication;
using ui::rpx;
using ui::icon::IconName;
using ui::text_input::TextInputEvent;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::apps::picker"); }

// Saturation 0 leaves pure white on a dark theme and pure black on a light one, so alpha alone
// sets the strength: 0.25 for the placeholder, 0.85 for typed text.
Hsla ink(const theme::Theme& t, float alpha) {
  return t.is_dark ? Hsla{0, 0, 1, alpha} : Hsla{0, 0, 0, alpha};
}

}  // namespace

AnyElement InstalledApplicationRow::into_element() && {
  // The row moves itself into a shared pointer so that the closure owns it and stays copyable. It
  // also lets the closure, which is not mutable, move on_click out, so each element is good for
  // one build.
  return ui::component(
      [self = std::make_shared<InstalledApplicationRow>(std::move(*this))](Window& window, App& app) {
        const auto& t = theme::ActiveTheme::theme(app);
        // A minimum width of 0 lets a long name shrink below its text width, which truncate needs
        // to take effect. The empty flexible child at the end takes up the spare width, so a short
        // name stays next to its icon.
        auto row = ui::button(self->id, self->application.name, true, window, app)
                       .flex_row()
                       .items_center()
                       .gap(rpx(10))
                       .p_y(rpx(4))
                       .p_x(rpx(6))
                       .rounded(rpx(5))
                       .on_click(std::move(self->on_click))
                       .child(kit::AppIcon{self->application.path, self->state, 24})
                       .child(ui::Typography::typeface(div(), ui::Face::Inter, 13, 500)
                                  .min_w(px(0))
                                  .overflow_hidden()
                                  .truncate()
                                  .text_color(t.colors.text_primary)
                                  .child(text(self->application.name)))
                       .child(div().flex_1().min_w(rpx(8)));
        if (self->selected) std::move(row).bg(t.is_dark ? rgb(0x464646) : rgb(0xDCDCDC));
        // Set apart from the background so that the selection is not conveyed by colour alone.
        std::move(row).accessibility_ref().selected = self->selected;
        return AnyElement(std::move(row));
      });
}

Entity<InstalledApplicationsPicker> InstalledApplicationsPicker::create(const Entity<state::AppState>& state,
                                                                        Window& window, App& app) {
  // The entity is created first and filled through its slot, because the weak handle stored in
  // self can only be taken from an entity that already exists.
  auto picker = app.new_entity<InstalledApplicationsPicker>(app);
  auto weak = picker.downgrade();
  auto& self = picker.slot()->value;
  self.self = weak;
  self.state = state;
  self.window_id = window.id();
  self.search_input = app.new_entity<ui::text_input::TextInput>(
      ui::text_input::TextInput(app)
          .placeholder("Search installed apps")
          .placeholder_color([](const theme::Theme& t) { return ink(t, 0.25f); }));
  // The picker owns this subscription, so the callback must hold a weak handle; a strong one would
  // form a cycle that keeps the picker alive.
  self.listeners.push_back(
      app.subscribe<TextInputEvent>(self.search_input, [weak](App& a, const TextInputEvent& ev) {
        weak.update(a, [&](InstalledApplicationsPicker& p, Context<InstalledApplicationsPicker>& cx) {
          switch (ev) {
            case TextInputEvent::Edited:
              // New search text can hide the selected application. Clearing the selection here
              // keeps Add App from adding something the list no longer shows.
              p.ensure_selection_is_visible(cx.app());
              cx.notify();
              break;
            // Plain Enter is normally taken by the root's key listener first; this covers a submit
            // that still reaches the field.
            case TextInputEvent::Submitted: p.add_selected_application(cx); break;
            case TextInputEvent::Escaped:
              // Moves focus from the field to the picker's root, so that key presses still reach
              // the root's listener. The window is looked up by id because it may be gone, in
              // which case this step is skipped.
              if (Window* w = cx.app().window(p.window_id)) w->focus(p.focus_handle);
              cx.notify();
              break;
          }
        });
      }));
  // Loaded once per opening; the task reaches the picker only while it
  // exists, so a list arriving for an earlier picker is dropped with it.
  const auto& s = state.read(app);
  // Copied out of the state because the coroutine goes on after this function has returned, when
  // the reference s is no longer there to use.
  auto queries = s.queries;
  // The only place that changes the picker with the query's result. It is handed to the gate and
  // not called by the coroutine itself, so entities are not touched from the background task.
  auto finish = [weak, app = &app](std::vector<InstalledApplication> list) {
    weak.update(*app, [&](InstalledApplicationsPicker& p, Context<InstalledApplicationsPicker>& cx) {
      p.applications = std::move(list);
      p.is_loading = false;
      // Run again for the new list, since a selection is only valid for an application the current
      // filter lets through.
      p.ensure_selection_is_visible(cx.app());
      cx.notify();
    });
  };
  s.runtime->spawn([queries, gate = s.post_gate(), finish]() -> boost::asio::awaitable<void> {
    auto listed = co_await queries->list_installed_applications();
    // Stays empty if the query fails and is posted all the same. That ends the loading state, so
    // the user gets the empty message and not a spinner that never stops.
    std::vector<InstalledApplication> list;
    if (listed)
      list = std::move(*listed);
    else
      log().error("could not list the installed applications: {}", listed.error().message());
    // mutable is needed for the move inside: in a const closure, std::move on the captured list
    // would quietly copy it.
    gate->post([finish, list = std::move(list)]() mutable { finish(std::move(list)); });
  });
  return picker;
}

// Searches the whole list, not the filtered one, and relies on ensure_selection_is_visible having
// dropped a selection the filter hides. The result is a copy, so it stays valid if applications is
// replaced.
std::optional<InstalledApplication> InstalledApplicationsPicker::selected_application() const {
  if (!selected_id) return std::nullopt;
  for (const auto& a : applications)
    if (installed_application_id(a) == *selected_id) return a;
  return std::nullopt;
}

// Nothing is cached, so a change to the configured records or the search text shows at the next
// call. The price is that drawing a non-empty list filters once for the count and again for each
// range of rows.
std::vector<InstalledApplication> InstalledApplicationsPicker::filtered_applications(App& app) const {
  return filtered_installed_applications(applications,
                                         configured_bundle_identifiers(state.read(app).app_prompt_defaults),
                                         search_input.read(app).content);
}

void InstalledApplicationsPicker::add_selected_application(Context<InstalledApplicationsPicker>& cx) {
  // Without a selection nothing is emitted, so Enter is harmless before a row has been clicked.
  if (auto chosen = selected_application()) cx.emit(ApplicationChosen{std::move(*chosen)});
}

// Does not scroll and does not pick a replacement. If the filter leaves two applications and
// neither has the selected id, the loop runs out and the selection is cleared.
void InstalledApplicationsPicker::ensure_selection_is_visible(App& app) {
  if (!selected_id) return;
  for (const auto& a : filtered_applications(app))
    if (installed_application_id(a) == *selected_id) return;
  selected_id.reset();
}

void InstalledApplicationsPicker::capture_key_down(const KeyDownEvent& e, Window& window,
                                                   Context<InstalledApplicationsPicker>& cx) {
  // The modifiers must equal an empty set, so Shift+Enter, for one, passes through untouched.
  if (e.keystroke.key != "enter" || !(e.keystroke.modifiers == Modifiers{})) return;
  // Without this the same key press could go on to the search field, whose Submitted event would
  // add the application a second time. It is stopped even when nothing is selected.
  window.stop_propagation();
  add_selected_application(cx);
}

std::vector<AnyElement> InstalledApplicationsPicker::render_rows(std::size_t start, std::size_t end,
                                                                 App& app) {
  const auto visible = filtered_applications(app);
  std::vector<AnyElement> rows;
  // end is exclusive, and the second bound covers a list that shrank after its rows were counted:
  // for the range 0 to 10 with 7 applications left, seven rows are built.
  for (std::size_t i = start; i < end && i < visible.size(); ++i) {
    const auto& a = visible[i];
    std::string identity = installed_application_id(a);
    // Captures the application's id and not its index, because after a change of the search text
    // the same index can mean another application.
    auto on_click = [weak = self, identity](const ClickEvent&, Window&, App& fw) {
      weak.update(fw, [&](InstalledApplicationsPicker& p, Context<InstalledApplicationsPicker>& cx) {
        p.selected_id = identity;
        cx.notify();
      });
    };
    const bool selected = selected_id && *selected_id == identity;
    // The element id is built from the identity too, so a row keeps its id when filtering moves it
    // to another position.
    rows.push_back(InstalledApplicationRow{a, ElementId(fmt::format("installed-application-{}", identity)),
                                           state, std::move(on_click), selected});
  }
  return rows;
}

AnyElement InstalledApplicationsPicker::render_content(Window& window,
                                                       Context<InstalledApplicationsPicker>& cx) {
  App& app = cx.app();
  const auto& t = theme::ActiveTheme::theme(app);
  auto centred = [&](AnyElement figure, std::string message, float size) {
    return AnyElement(div()
                          .size_full()
                          .flex_col()
                          .items_center()
                          .justify_center()
                          .gap(rpx(8))
                          .child(std::move(figure))
                          .child(ui::Typography::typeface(div(), ui::Face::Inter, size, 400)
                                     .text_color(t.colors.text_secondary)
                                     .child(text(std::move(message)))));
  };
  // Checked before the count, since the list is still empty while loading and would otherwise be
  // reported as having nothing to add.
  if (is_loading)
    return centred(ui::Spinner{t.colors.text_secondary, 16}.render(), "Scanning applications...", 12);
  const std::size_t count = filtered_applications(app).size();
  // An empty result has two readings: with no search text there is nothing left to add, and with
  // text the search simply matched nothing.
  if (count == 0)
    return centred(ui::icon::Icon{18, t.colors.text_tertiary, IconName::AppWindow}.render(),
                   search_input.read(app).content.empty() ? "No applications available to add."
                                                          : "No apps match your search.",
                   12.5f);
  // Kept by the window under this key, not made anew on each render, so the scroll position lasts
  // between frames. The list and the scrollbar get the same handle, which keeps them in step.
  auto handle = window.keyed_state<UniformListScrollHandle>("installed-applications-list");
  // Rows are built only for the range the list asks for. If the picker is gone by then, the update
  // does not run and the range comes back empty.
  UniformList list = uniform_list("installed-applications-list", count,
                                  [weak = self](std::size_t first, std::size_t end, Window&, App& fw) {
                                    std::vector<AnyElement> rows;
                                    weak.update(fw, [&](InstalledApplicationsPicker& p,
                                                        Context<InstalledApplicationsPicker>&) {
                                      rows = p.render_rows(first, end, fw);
                                    });
                                    return rows;
                                  })
                         .track_scroll(*handle);
  list.style_ref().width = relative(1);
  list.style_ref().height = relative(1);
  list.style_ref().padding = {rpx(5), rpx(10), rpx(5), rpx(10)};
  // The border is a separate absolute layer after the list, so rows scrolling underneath cannot
  // paint over it. Its width follows the rem size: 16 px gives 1 px, 20 px gives 1.25 px.
  return AnyElement(div()
                        .relative_pos()
                        .size_full()
                        .rounded(rpx(8))
                        .bg(t.colors.background)
                        .child(ui::scrollbar::vertical_scrollbar(std::move(list),
                                                                 "installed-applications-scrollbar", *handle))
                        .child(div()
                                   .absolute()
                                   .inset(px(0))
                                   .rounded(rpx(8))
                                   .border(window.rem_size() / 16)
                                   .border_color(t.colors.border)));
}

AnyElement InstalledApplicationsPicker::render(Window& window, Context<InstalledApplicationsPicker>& cx) {
  App& app = cx.app();
  // The exchange reads and clears the flag in one step, so focus is taken for one render only. If
  // the flag stayed set, every redraw would pull focus away from the search field while the user
  // types.
  if (std::exchange(focus_when_shown, false)) window.focus(focus_handle);
  const auto& t = theme::ActiveTheme::theme(app);
  auto weak = cx.weak_entity();
  // Passed by copy to both the close button and Cancel, so the two behave the same. It only emits;
  // removing the picker is up to the listener.
  auto dismiss = [weak](const ClickEvent&, Window&, App& a) {
    weak.update(a, [](InstalledApplicationsPicker&, Context<InstalledApplicationsPicker>& cx) {
      cx.emit(DismissEvent{});
    });
  };
  auto search =
      ui::field_chrome::field_chrome("installed-applications-search", search_input, false, window, app, 10)
          .child(div()
                     .flex_row()
                     .items_center()
                     .gap(rpx(8))
                     .p(rpx(10))
                     .child(ui::icon::Icon{13, t.colors.text_tertiary, IconName::Search}.render())
                     .child(ui::Typography::typeface(div(), ui::Face::Inter, 13, 400)
                                .flex_1()
                                .min_w(px(0))
                                .text_color(ink(t, 0.85f))
                                .child(view(search_input))));
  // selected_id is set only by a click on a row, so the button stays disabled until then and again
  // whenever the search hides the selected application.
  const bool can_add = selected_application().has_value();
  // The list area has a fixed height of 320 units, so the dialog does not change size as its
  // content goes from spinner to message to rows. The list, sized relative to its parent, needs
  // that bounded height as well.
  return AnyElement(
      div()
          .id("installed-applications-picker")
          .w(rpx(520))
          .flex_col()
          .gap(rpx(14))
          .p(rpx(16))
          .track_focus(focus_handle)
          // Key listeners run before the focused field's actions, so Enter
          // is taken here before the search field's own Enter.
          .on_key_down([weak](const KeyDownEvent& e, Window& w, App& a) {
            weak.update(a, [&](InstalledApplicationsPicker& p, Context<InstalledApplicationsPicker>& cx) {
              p.capture_key_down(e, w, cx);
            });
          })
          .child(div()
                     .flex_row()
                     .items_center()
                     .gap(rpx(8))
                     .child(ui::Typography::typeface(div(), ui::Face::Inter, 16, 600)
                                .text_color(t.colors.text_primary)
                                .child(text("Add App")))
                     .child(div().flex_1())
                     .child(ui::CloseButton{"installed-applications-close", dismiss}))
          .child(ui::Typography::typeface(div(), ui::Face::Inter, 12.5f, 400)
                     .text_color(t.colors.text_secondary)
                     .child(text("Choose an installed application.")))
          .child(std::move(search))
          .child(div().h(rpx(320)).child(render_content(window, cx)))
          .child(div()
                     .flex_row()
                     .items_center()
                     .gap(rpx(8))
                     .child(div().flex_1())
                     .child(ui::AccessoryButton("installed-applications-cancel", "Cancel").on_click(dismiss))
                     .child(ui::PrimaryButton("installed-applications-add", "Add App")
                                .enabled(can_add)
                                .on_click([weak](const ClickEvent&, Window&, App& a) {
                                  // Same path as Enter, so both ways of adding check the selection
                                  // again when they run and do not depend on the button's enabled
                                  // state.
                                  weak.update(a, [](InstalledApplicationsPicker& p,
                                                    Context<InstalledApplicationsPicker>& cx) {
                                    p.add_selected_application(cx);
                                  });
                                }))));
}

}  // namespace tavrin::features::apps
