#pragma once
// The App tab: delivery and privacy switches, the desktop permissions the
// application needs, and the backup section.

#include "interface/features/settings/app/backup.h"
#include "interface/framework/element.h"

namespace tavrin::features::settings::app {

class AppPage {
 public:
  static framework::Entity<AppPage> create(const framework::Entity<state::AppState>& app_state,
                                           framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<AppPage>& cx);

  framework::Entity<state::AppState> app_state;
  framework::Entity<BackupSection> backup_section;
  // Decided once, when the page is made.
  bool is_wayland = false;
  framework::Subscription observed;
};

}  // namespace tavrin::features::settings::app
