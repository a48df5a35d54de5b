#pragma once
// A view another feature makes for the main window (the settings dialog,
// the onboarding), as the window shows it: installed once at start-up so
// this module needs none of those features' headers.

#include <functional>

#include "interface/app/state.h"
#include "interface/framework/element.h"

namespace tavrin::features::main_window {

struct HostedView {
  framework::EntityId id = 0;
  // Each closure holds the view's entity, so the view lives while this does.
  std::function<framework::AnyElement(framework::Window&, framework::App&)> render;
  // The settings dialog's framed surface under its content; may be empty.
  std::function<framework::AnyElement(framework::Window&, framework::App&)> surface;
};

using HostedBuilder =
    std::function<HostedView(const framework::Entity<state::AppState>&, framework::Window&, framework::App&)>;

// What other features give the main window; a builder left empty shows
// nothing (settings) or the main content (onboarding).
struct MainWindowViews {
  HostedBuilder settings;
  HostedBuilder onboarding;
};
void install_views(framework::App& app, MainWindowViews views);

// Wraps a view entity, with `surface` for the settings dialog.
template <class V>
HostedView hosted(const framework::Entity<V>& view,
                  std::function<framework::AnyElement(framework::Window&, framework::App&)> surface = {}) {
  return HostedView{view.id(),
                    [view](framework::Window&, framework::App&) -> framework::AnyElement {
                      return framework::AnyElement(framework::view(view));
                    },
                    std::move(surface)};
}

}  // namespace tavrin::features::main_window
