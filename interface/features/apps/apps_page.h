/*
 * Declares a page entity and the row value that fills its list. The page keeps configured records
 * by value and owns two optional children, a defaults editor and a picker, each held next to the
 * subscriptions that listen to it. Both children report back by emitting events and never touch
 * the page directly, so the page has to stay subscribed for as long as it holds them.
 */
#pragma once
// The Apps page: the applications with per-application defaults, filtered
// by the header search, one of them at a time in the side-panel defaults
// editor, a Remove menu on every row and the Add App picker in a modal.

#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "interface/app/state.h"
#include "interface/features/apps/editor.h"
#include "interface/features/apps/picker.h"
#include "interface/features/kit/side_panel.h"
#include "interface/framework/element.h"
#include "interface/ui/button.h"
#include "interface/ui/header_search.h"
#include "interface/ui/menu_list.h"

namespace tavrin::features::apps {

// Used up by drawing: both conversions are rvalue-qualified, so a row has to be moved to become an
// element, and its menu entries and click handler can be moved out instead of copied.
struct AppRow {
  tavrin_core::models::AppPromptDefault app;
  std::vector<ui::menu::MenuEntry> menu_entries;
  framework::Entity<state::AppState> state;  // for the row's icon
  ui::ClickHandler on_click;
  bool selected = false;
  bool ends_list = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

class AppsPage {
 public:
  using AppPromptDefault = tavrin_core::models::AppPromptDefault;
  using InstalledApplication = tavrin_core::models::InstalledApplication;

  static framework::Entity<AppsPage> create(const framework::Entity<state::AppState>& state,
                                            framework::Window& window, framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<AppsPage>& cx);

  void focus_search(framework::Window& window, framework::Context<AppsPage>& cx);
  std::optional<kit::SidePanel> right_panel(framework::App& app) const;

  void open_picker(framework::Context<AppsPage>& cx);
  void begin_closing_picker(framework::Context<AppsPage>& cx);
  void finish_closing_picker(framework::Context<AppsPage>& cx);
  void add_configured_app(const InstalledApplication& application, framework::Context<AppsPage>& cx);
  void select_configured_app(const AppPromptDefault& record, framework::Context<AppsPage>& cx);
  void close_editor(framework::Context<AppsPage>& cx);
  std::optional<std::string> selected_app_id(framework::App& app) const;
  void sync_configured_apps(framework::Context<AppsPage>& cx);
  void remove_app(const std::string& id, framework::Context<AppsPage>& cx);
  std::vector<ui::menu::MenuEntry> context_menu(const AppPromptDefault& record,
                                                framework::Context<AppsPage>& cx);
  std::vector<AppRow> rows(const std::vector<AppPromptDefault>& visible, framework::Context<AppsPage>& cx);

  // Held by value, so a change in storage does not reach this vector by itself.
  std::vector<AppPromptDefault> configured_apps;
  std::vector<framework::Subscription> listeners;
  framework::FocusHandle focus_handle;
  std::optional<std::string> error;
  framework::Entity<state::AppState> state;
  framework::Entity<ui::header_search::HeaderSearch> search;
  // Call AppDefaultsEditor::release while this handle is still held: it needs a Context and can
  // show a failed save, whereas the editor's destructor can only log one.
  std::optional<framework::Entity<AppDefaultsEditor>> editor;
  // The editor asks to be closed through DismissEvent: from its close button, after a deletion,
  // and when a save finds the record missing.
  std::optional<framework::Subscription> editor_listener;
  std::optional<framework::Entity<InstalledApplicationsPicker>> picker;
  // The picker emits two event types, ApplicationChosen with the application to add and
  // DismissEvent from Cancel and the close button.
  std::vector<framework::Subscription> picker_listeners;
  bool is_closing_picker = false;
  framework::WindowId window_id = 0;
};

}  // namespace tavrin::features::apps
