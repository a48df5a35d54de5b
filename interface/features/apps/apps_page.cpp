/*
 * Runs the page that lists configured apps, adds them through a modal picker, and edits one at a
 * time in a side panel. Rows are rebuilt on each render from the shared state's list, filtered by
 * the header search. Adding and removing go through the state's records, and a failure leaves a
 * message that the next render shows above the rows. Selection has no field of its own: the row
 * whose id matches the open editor's record is the selected one. The picker closes in two steps,
 * begin and finish, so it stays in the tree while its overlay plays out the closing.
 */
#include "interface/features/apps/apps_page.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/app/commands/records.h"
#include "core/support/log.h"
#include "interface/features/apps/presentation.h"
#include "interface/features/kit/app_icon.h"
#include "interface/features/kit/editor/editor_panel.h"
#include "interface/features/kit/editor/empty_state.h"
#include "interface/features/kit/editor/list_row.h"
#include "interface/features/kit/editor/page_header.h"
#include "interface/features/kit/editor/page_plumbing.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/component.h"
#include "interface/ui/icon.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::apps {

using namespace framework;
using kit::editor::same_id;
using tavrin_core::models::AppPromptDefault;
using tavrin_core::models::InstalledApplication;
using ui::rpx;
using ui::icon::IconName;
using ui::menu::EntryKind;
using ui::menu::MenuEntry;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::apps"); }

}  // namespace

AnyElement AppRow::into_element() && {
  // The row moves into a shared_ptr because the builder runs after this call returns, when the
  // original row may be gone. The builder moves on_click out of it, so the handler can be handed
  // over only once per row.
  return ui::component([self = std::make_shared<AppRow>(std::move(*this))](Window& window, App& app) {
    const auto& colors = theme::ActiveTheme::theme(app).colors;
    const AppPromptDefault& a = self->app;
    auto row = kit::editor::with_row_menu(kit::editor::list_row(fmt::format("app-row-{}", a.id), a.appName,
                                                                self->selected, self->ends_list, window, app)
                                              .on_click(std::move(self->on_click)),
                                          self->menu_entries)
                   .child(div()
                              .w_full()
                              .flex_row()
                              .items_center()
                              .gap(rpx(12))
                              .child(kit::AppIcon{a.appPath, self->state, 32})
                              .child(ui::Typography::typeface(div(), ui::Face::Inter, 13.5f, 600)
                                         .min_w(px(0))
                                         .overflow_hidden()
                                         .truncate()
                                         .text_color(colors.text_primary)
                                         .child(text(a.appName)))
                              .child(div().flex_1().min_w(rpx(8))));
    return AnyElement(std::move(row));
  });
}

// Fills the new entity in place. The listeners are made after state and search are set, since they
// are built from both, and their callback leads to sync_configured_apps.
Entity<AppsPage> AppsPage::create(const Entity<state::AppState>& state, Window& window, App& app) {
  auto page = app.new_entity<AppsPage>();
  auto& self = page.slot()->value;
  self.state = state;
  self.window_id = window.id();
  self.focus_handle = app.focus_handle();
  self.search = ui::header_search::HeaderSearch::create(window, app);
  self.listeners = kit::editor::page_listeners<AppsPage>(
      page, state, self.search, app, [](AppsPage& p, Context<AppsPage>& cx) { p.sync_configured_apps(cx); });
  // The baseline that sync_configured_apps compares against; left empty, the first sync would take
  // an already filled list for a change.
  self.configured_apps = state.read(app).app_prompt_defaults;
  return page;
}

// Derives the selection from the open editor, so closing or replacing the editor moves the row
// highlight with no second value to keep in step. No editor means no selection.
std::optional<std::string> AppsPage::selected_app_id(App& app) const {
  if (!editor) return std::nullopt;
  return editor->read(app).app.id;
}

void AppsPage::focus_search(Window& window, Context<AppsPage>& cx) {
  ui::header_search::HeaderSearch::expand(search, window, cx.app());
  cx.notify();
}

std::optional<kit::SidePanel> AppsPage::right_panel(App&) const {
  if (!editor) return std::nullopt;
  return kit::side_panel_of(*editor);
}

// Builds a fresh picker each time and drops the subscriptions to the previous one first. Does
// nothing when the page's window no longer exists.
void AppsPage::open_picker(Context<AppsPage>& cx) {
  Window* window = cx.app().window(window_id);
  if (!window) return;
  auto next = InstalledApplicationsPicker::create(state, *window, cx.app());
  // The page owns picker_listeners, so a strong handle captured in them would form a cycle that
  // keeps the page alive.
  auto weak = cx.weak_entity();
  picker_listeners.clear();
  picker_listeners.push_back(
      cx.app().subscribe<ApplicationChosen>(next, [weak](App& a, const ApplicationChosen& chosen) {
        weak.update(
            a, [&](AppsPage& p, Context<AppsPage>& cx) { p.add_configured_app(chosen.application, cx); });
      }));
  picker_listeners.push_back(cx.app().subscribe<DismissEvent>(next, [weak](App& a, const DismissEvent&) {
    weak.update(a, [](AppsPage& p, Context<AppsPage>& cx) { p.begin_closing_picker(cx); });
  }));
  window->focus(next.read(cx.app()).focus_handle);
  next.update(cx.app(), [](InstalledApplicationsPicker& p, Context<InstalledApplicationsPicker>&) {
    p.focus_when_shown = true;
  });
  picker = std::move(next);
  // Reopening during a close cancels that close: a late finish_closing_picker then sees false and
  // returns instead of destroying the new picker.
  is_closing_picker = false;
  cx.notify();
}

// First step of closing. The picker stays set so that render can still draw it, now with the
// closing callback attached. A repeated dismissal returns early, as does one with no picker.
void AppsPage::begin_closing_picker(Context<AppsPage>& cx) {
  if (!picker || is_closing_picker) return;
  is_closing_picker = true;
  if (Window* window = cx.app().window(window_id)) window->blur();
  cx.notify();
}

// Second step, reached from the overlay's closing callback. Only here are the picker and its
// subscriptions released, and only if a close is still under way.
void AppsPage::finish_closing_picker(Context<AppsPage>& cx) {
  if (!is_closing_picker) return;
  is_closing_picker = false;
  picker_listeners.clear();
  picker.reset();
  cx.notify();
}

// Reuses the app's existing record if there is one, otherwise creates it, then opens it in the
// editor. The picker closes even when creation fails, so the error appears on the page behind it.
void AppsPage::add_configured_app(const InstalledApplication& application, Context<AppsPage>& cx) {
  // A second choice while the picker closes (a double click) adds nothing.
  if (is_closing_picker) return;
  error.reset();
  // Must come after the check above, because it sets the very flag that check reads.
  begin_closing_picker(cx);
  std::optional<AppPromptDefault> record =
      existing_configured_app(state.read(cx.app()).app_prompt_defaults, application);
  if (!record) {
    auto made = state.read(cx.app()).records->create_app_prompt_default(application);
    if (!made) {
      log().error("could not add the app: {}", made.error().message());
      error = kit::editor::failure_text("Failed to add app.", made.error().message());
      cx.notify();
      return;
    }
    record = std::move(*made);
  }
  select_configured_app(*record, cx);
}

// Choosing the record already being edited keeps the current editor instead of building a new one
// over it.
void AppsPage::select_configured_app(const AppPromptDefault& record, Context<AppsPage>& cx) {
  if (auto shown = selected_app_id(cx.app()); shown && same_id(*shown, record.id)) return;
  kit::editor::replace_editor(*this, AppDefaultsEditor::create(state, record, cx.app()), cx);
}

void AppsPage::close_editor(Context<AppsPage>& cx) {
  kit::editor::release_editor(editor, editor_listener, cx.app());
  cx.notify();
}

// Called when the page's listeners fire. The list is compared with the last one seen, so the
// search for a vanished record runs only after a real change, while the redraw is requested every
// time.
void AppsPage::sync_configured_apps(Context<AppsPage>& cx) {
  const auto& listed = state.read(cx.app()).app_prompt_defaults;
  if (listed != configured_apps) {
    configured_apps = listed;
    if (auto shown = selected_app_id(cx.app());
        shown && std::none_of(configured_apps.begin(), configured_apps.end(),
                              [&](const AppPromptDefault& r) { return same_id(r.id, *shown); })) {
      // Deleted elsewhere: the editor closes without writing it back.
      editor->update(cx.app(), [](AppDefaultsEditor& e, Context<AppDefaultsEditor>&) { e.gone = true; });
      close_editor(cx);
    }
  }
  cx.notify();
}

// Deletes first and then closes the editor if it shows that record. The editor is marked gone only
// when the deletion succeeded; after a failure the record still exists, so it closes the ordinary
// way and the error is shown.
void AppsPage::remove_app(const std::string& id, Context<AppsPage>& cx) {
  error.reset();
  const std::string ids[] = {id};
  auto deleted = state.read(cx.app()).records->delete_app_prompt_defaults(ids);
  if (auto shown = selected_app_id(cx.app()); shown && same_id(*shown, id)) {
    if (deleted)
      editor->update(cx.app(), [](AppDefaultsEditor& e, Context<AppDefaultsEditor>&) { e.gone = true; });
    close_editor(cx);
  }
  if (!deleted) {
    log().error("could not remove the app: {}", deleted.error().message());
    error = kit::editor::failure_text("Failed to remove app.", deleted.error().message());
  }
  cx.notify();
}

std::vector<MenuEntry> AppsPage::context_menu(const AppPromptDefault& record, Context<AppsPage>& cx) {
  // The id is copied into the handler, since the entry outlives the record reference passed in
  // here.
  MenuEntry remove = MenuEntry::item("Remove", [weak = cx.weak_entity(), id = record.id](Window&, App& a) {
    weak.update(a, [&](AppsPage& p, Context<AppsPage>& cx) { p.remove_app(id, cx); });
  });
  remove.icon = IconName::Trash2;
  remove.kind = EntryKind::Destructive;
  return {std::move(remove)};
}

std::vector<AppRow> AppsPage::rows(const std::vector<AppPromptDefault>& visible, Context<AppsPage>& cx) {
  const auto selected = selected_app_id(cx.app());
  auto weak = cx.weak_entity();
  std::vector<AppRow> out;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const AppPromptDefault& r = visible[i];
    // Holds the record by value because the click comes after render's filtered list is destroyed.
    // Clicking the selected row closes its editor, so a row works as a toggle.
    auto on_click = [weak, r](const ClickEvent&, Window&, App& a) {
      weak.update(a, [&](AppsPage& p, Context<AppsPage>& cx) {
        if (auto shown = p.selected_app_id(cx.app()); shown && same_id(*shown, r.id))
          p.close_editor(cx);
        else
          p.select_configured_app(r, cx);
      });
    };
    // The last argument marks the final visible row: with three rows, only i = 2 gives 3 == 3. It
    // follows the filtered list, so a search can change which row ends it.
    out.push_back(AppRow{r, context_menu(r, cx), state, std::move(on_click),
                         selected && same_id(*selected, r.id), i + 1 == visible.size()});
  }
  return out;
}

AnyElement AppsPage::render(Window& window, Context<AppsPage>& cx) {
  App& app = cx.app();
  auto handle = ui::scrollbar::keyed_scroll_handle("apps-page", window, app);
  const std::string query = ui::header_search::HeaderSearch::query(search, app);
  // Filters the live state list, not configured_apps, which serves only to detect changes.
  const auto visible = filtered_configured_apps(state.read(app).app_prompt_defaults, query);
  auto weak = cx.weak_entity();

  auto add = ui::PrimaryButton("add-app", "Add App")
                 .icon(IconName::Plus)
                 .on_click([weak](const ClickEvent&, Window&, App& a) {
                   weak.update(a, [](AppsPage& p, Context<AppsPage>& cx) { p.open_picker(cx); });
                 });
  auto stack = div().flex_col().w_full();
  kit::editor::add_page_header(stack, "Apps", search, std::move(add), app);
  if (error)
    std::move(stack)
        .child(div().p_y(rpx(10)).p_x(rpx(24)).child(kit::editor::error_message(*error, 12)))
        .child(ui::hairline(app));
  auto built = rows(visible, cx);
  // An empty result has two meanings: with no query nothing is configured, with one nothing
  // matched.
  if (built.empty())
    std::move(stack).child(
        query.empty()
            ? kit::editor::ListEmptyState{"No apps configured",
                                          "Add an app to control pasting and session pausing in it.",
                                          IconName::AppWindow}
            : kit::editor::ListEmptyState{"No matching apps", "Try a different search phrase.",
                                          IconName::AppWindow});
  for (std::size_t i = 0; i < built.size(); ++i) {
    // Lines go between rows only, so three rows get two.
    if (i > 0) std::move(stack).child(ui::hairline(app));
    std::move(stack).child(std::move(built[i]));
  }
  auto scrolling = div()
                       .id("apps-page")
                       .size_full()
                       .overflow_y_scroll()
                       .track_scroll(handle)
                       .child(ui::sheet(AnyElement(std::move(stack)), app));
  auto root =
      div().size_full().relative_pos().child(ui::scrollbar::vertical_scrollbar(std::move(scrolling), handle));
  if (picker) {
    auto overlay =
        ui::modal_overlay::ModalOverlay(focus_handle, AnyElement(view(*picker)), [weak](Window&, App& a) {
          weak.update(a, [](AppsPage& p, Context<AppsPage>& cx) { p.begin_closing_picker(cx); });
        });
    // The finishing callback is attached only during a close; without it the picker would never be
    // released and the overlay would stay.
    if (is_closing_picker)
      std::move(overlay).closing([weak](Window&, App& a) {
        weak.update(a, [](AppsPage& p, Context<AppsPage>& cx) { p.finish_closing_picker(cx); });
      });
    std::move(root).child(std::move(overlay).render(window, app));
  }
  return AnyElement(std::move(root));
}

}  // namespace tavrin::features::apps
