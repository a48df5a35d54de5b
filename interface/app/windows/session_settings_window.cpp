/*
 * Opens the session settings in a floating window of fixed size, centred on the primary display.
 * The window is created first, with a root that draws whatever view a shared slot holds; the slot
 * is then filled, the window redrawn, made to float on every space and activated. A failure to
 * open is logged and gives no handle.
 */
#include "interface/app/windows/session_settings_window.h"

#include <memory>

#include "core/app/application.h"
#include "core/support/log.h"
#include "interface/features/sessions/settings_window.h"
#include "interface/framework/display.h"
#include "interface/platform/window/linux.h"

namespace tavrin::windows::session_settings_window {

namespace {

using features::sessions::settings_window::SessionSettingsView;

spdlog::logger& log() {
  return tavrin_core::support::log::logger("tavrin::windows::session_settings_window");
}

}  // namespace

framework::WindowOptions window_options() {
  framework::WindowOptions o;
  o.kind = framework::WindowKind::Floating;
  framework::Point origin{0, 0};
  // The display's own origin is added, so centring also works on a display that does not start at
  // 0, 0. Without a primary display the window is placed at 0, 0.
  if (auto d = framework::primary_display())
    origin = {d->bounds.origin.x + (d->bounds.size.width - kWidth) / 2,
              d->bounds.origin.y + (d->bounds.size.height - kHeight) / 2};
  o.bounds = {origin, {kWidth, kHeight}};
  o.title = "Dictation Session";
  o.focus = true;
  o.show = true;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.server_decorations = true;
  o.transparent = false;
  o.app_id = std::string(tavrin_core::app::APPLICATION_ID);
  return o;
}

std::optional<framework::WindowHandle> open(const framework::Entity<state::AppState>& app_state,
                                            framework::App& app) {
  // Creating the view takes the window, which is at hand only after the open call returns, so the
  // root closure reads the view through this slot.
  auto view = std::make_shared<framework::Entity<SessionSettingsView>>();
  auto opened = app.try_open_window(window_options(),
                                    [view](framework::Window&, framework::App&) -> framework::AnyElement {
                                      // Stands in for the view if the root is drawn before the
                                      // slot is filled.
                                      if (!*view) return framework::div();
                                      return framework::view(*view);
                                    });
  if (!opened) {
    log().error("could not open the session settings: {}", opened.error().message);
    return std::nullopt;
  }
  framework::Window& window = **opened;
  *view = SessionSettingsView::create(app_state, window, app);
  // A frame drawn before this point holds only the empty div, so a new one is requested.
  window.refresh();
  framework::WindowHandle handle(window);
  handle.update([](framework::Window& w) { platform::window::linux::float_on_every_space(w); });
  handle.update([](framework::Window& w) { w.activate(); });
  return handle;
}

}  // namespace tavrin::windows::session_settings_window
