#pragma once
// The window manager's entry points. No window kind exists yet: every
// request is logged and dropped.

#include "interface/app/state.h"
#include "interface/framework/app.h"
#include "interface/framework/entity.h"

namespace tavrin::framework {
class Window;
}

namespace tavrin::windows {

// The main window while it is open, else nullptr.
framework::Window* main_window(framework::App& app);

// Shows the main window (opening it when needed) and activates the application.
void show_main_window(framework::App& app);

class Windows {
 public:
  // Listens to the window requests of `state`; opens the main window when asked.
  static Windows start(framework::App& app, const framework::Entity<state::AppState>& state, bool open_main);

 private:
  framework::Subscription requests_;
};

}  // namespace tavrin::windows
