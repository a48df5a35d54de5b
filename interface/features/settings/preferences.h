/*
 * Declares a page that reads the disabled rules from the app state at each render instead of
 * keeping its own copy, and holds the subscription that asks for those renders.
 */
#pragma once
// The Preferences tab: one switch per prompt-guidance rule.

#include "interface/framework/element.h"

namespace tavrin::state {
class AppState;
}

namespace tavrin::features::settings::preferences {

class PreferencesPage {
 public:
  static framework::Entity<PreferencesPage> create(const framework::Entity<state::AppState>& app_state,
                                                   framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<PreferencesPage>& cx);

  framework::Entity<state::AppState> app_state;
  framework::Subscription observed;
};

}  // namespace tavrin::features::settings::preferences
