/*
 * Declares a page kept as a framework entity, with the row and badge elements that go with it. The
 * page holds handles to the shared AppState and to a search box directly, while the editor and its
 * subscription are optional and can be absent. The const methods right_panel and selected_entry_id
 * report on the page; the methods that take its Context can change it.
 */
#pragma once
// The Dictionary page: the stored entries filtered by the header search,
// one entry at a time in the side-panel editor, and a menu on every row.

#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "interface/app/state.h"
#include "interface/features/dictionary/dictionary_editor.h"
#include "interface/features/kit/page_event.h"
#include "interface/features/kit/side_panel.h"
#include "interface/framework/element.h"
#include "interface/ui/button.h"
#include "interface/ui/header_search.h"
#include "interface/ui/menu_list.h"

namespace tavrin::features::dictionary {

// The "Regex" or "Smart" pill after a row's find text.
struct EntryBadge {
  // Not owned: the text must outlive the badge, as a string literal does.
  const char* label;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// Holds its entry and menu by value, so a row stays valid when the list it was built from changes.
// The rvalue-qualified into_element consumes the row: call it on a temporary or through std::move.
struct DictionaryRow {
  tavrin_core::models::DictionaryEntry entry;
  std::vector<ui::menu::MenuEntry> menu;
  ui::ClickHandler on_click;
  bool selected = false;
  bool ends_list = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

class DictionaryPage {
 public:
  using DictionaryEntry = tavrin_core::models::DictionaryEntry;

  static framework::Entity<DictionaryPage> create(const framework::Entity<state::AppState>& state,
                                                  framework::Window& window, framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<DictionaryPage>& cx);

  void focus_search(framework::Window& window, framework::Context<DictionaryPage>& cx);
  std::optional<kit::SidePanel> right_panel(framework::App& app) const;

  void open(std::optional<DictionaryEntry> entry, framework::Context<DictionaryPage>& cx);
  void close_editor(framework::Context<DictionaryPage>& cx);
  std::optional<std::string> selected_entry_id(framework::App& app) const;
  void tap_entry(const DictionaryEntry& entry, framework::Context<DictionaryPage>& cx);
  void delete_entry(const std::string& id, framework::Context<DictionaryPage>& cx);
  std::vector<ui::menu::MenuEntry> context_menu(const DictionaryEntry& entry,
                                                framework::Context<DictionaryPage>& cx);

  std::vector<framework::Subscription> page_listeners;
  framework::Entity<state::AppState> state;
  framework::Entity<ui::header_search::HeaderSearch> search;
  std::optional<framework::Entity<DictionaryEditor>> editor;
  // Kept apart from page_listeners, so it can be replaced or reset along with the editor while
  // those stay in place.
  std::optional<framework::Subscription> editor_listener;
  framework::WindowId window_id = 0;
};

}  // namespace tavrin::features::dictionary
