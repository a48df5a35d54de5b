#pragma once
// The settings dialog: a sidebar of tabs and the selected tab's page. The
// main window shows it in its modal overlay, with `surface` under it.

#include <functional>
#include <memory>

#include "interface/features/settings/settings_tab.h"
#include "interface/framework/element.h"

namespace tavrin::state {
class AppState;
}

namespace tavrin::features::settings {

// A page as the dialog holds it: the entity and how to draw it.
struct PageView {
  framework::EntityId id = 0;
  std::shared_ptr<void> entity;
  std::function<framework::AnyElement()> element;

  template <class V>
  static PageView of(framework::Entity<V> page) {
    return {page.id(), page.slot(), [page] { return framework::AnyElement(framework::view(page)); }};
  }
};

// The two sizes the dialog derives from the window.
struct DialogSize {
  float width = 0, height = 0;
  static DialogSize for_viewport(framework::Size viewport);
};

class SettingsView {
 public:
  static framework::Entity<SettingsView> create(const framework::Entity<state::AppState>& app_state,
                                                framework::Window& window, framework::App& app);

  // The page of `tab`: new for every tab but Feedback, whose page lives as
  // long as the dialog.
  static PageView page(SettingsTab tab, const framework::Entity<state::AppState>& app_state,
                       const PageView& feedback, framework::App& app);
  void select(SettingsTab tab, framework::Window& window, framework::Context<SettingsView>& cx);

  framework::AnyElement render(framework::Window& window, framework::Context<SettingsView>& cx);
  // The framed background the overlay draws in the card, under the dialog.
  static framework::AnyElement surface(framework::Window& window, framework::App& app);

  SettingsTab current_tab() const { return tab; }
  const PageView& current_page() const { return page_view; }

  framework::Entity<state::AppState> app_state;
  PageView page_view;
  PageView feedback;
  SettingsTab tab = SettingsTab::Audio;
};

}  // namespace tavrin::features::settings
