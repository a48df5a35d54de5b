/*
 * Opens, lays out and closes the application's windows in answer to the requests AppState emits.
 * Windows::start subscribes the manager to those requests and to window closings; handle then
 * picks a branch by request type and works on the handle kept for that kind of window, where an
 * empty one means none is held. A close request empties the handle at once and closes the window
 * in a deferred step, while a window that closes by other means is forgotten in window_closed. The
 * free functions at the end reach the same manager through the SharedWindows global.
 */
#include "interface/app/windows.h"

#include "core/app/core.h"
#include "core/support/log.h"
#include "interface/app/app.h"
#include "interface/app/windows/session_settings_window.h"
#include "interface/app/windows/toast_window.h"
#include "interface/features/main_window/main_window.h"
#include "interface/features/recording/recording_window_view.h"
#include "interface/platform/window/linux.h"

namespace tavrin::windows {

namespace {

namespace wr = state::window_request;
using framework::App;
using framework::Context;

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::windows"); }

// Activation waits until the current update has ended.
void activate_later(App& app, const framework::WindowHandle& handle) {
  // The handle is copied into the deferred step: callers pass a reference into the manager's own
  // members, which may be reset before the step runs.
  app.defer([handle] { handle.update([](framework::Window& w) { w.activate(); }); });
}

// Joins one lambda per request type into a single visitor. std::visit in Windows::handle then
// fails to compile when a request type has no branch.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The application's own views: the main window and the recording window's view.
Views production_views() {
  using features::recording::RecordingWindowView;
  Views views;
  views.open_main_window = features::main_window::open;
  views.navigate_main_window = features::main_window::navigate;
  // The root closure owns the view and the placement closure refers to it weakly, so holding on to
  // the placement function alone does not keep the view alive.
  views.recording_view = [](const framework::Entity<state::AppState>& state, framework::Window& window,
                            App& app) {
    auto view = RecordingWindowView::create(state, window, app);
    return recording_window::View{
        [view](framework::Window&, App&) -> framework::AnyElement {
          return framework::AnyElement(framework::view(view));
        },
        [weak = view.downgrade()](const features::recording::RecordingPlacement& placement, App& app) {
          weak.update(
              app, [&](RecordingWindowView& v, Context<RecordingWindowView>& cx) { v.place(placement, cx); });
        }};
  };
  return views;
}

framework::Entity<Windows> Windows::start(App& app, const framework::Entity<state::AppState>& state,
                                          bool open_main, Views views) {
  auto entity = app.new_entity<Windows>();
  // The listeners are stored in the manager itself, so they capture it weakly. A strong capture
  // would form a cycle that keeps the manager alive.
  const auto weak = entity.downgrade();
  entity.update(app, [&](Windows& w, Context<Windows>&) {
    // The state and views must be in place before open_main below, which reads both.
    w.app_state = state;
    w.views = std::move(views);
    w.listeners.push_back(
        app.subscribe<state::WindowRequest>(state, [weak](App& app, const state::WindowRequest& request) {
          weak.update(app, [&](Windows& w, Context<Windows>& cx) { w.handle(request, cx); });
        }));
    w.listeners.push_back(app.observe_window_closed([weak](framework::WindowId id, App& app) {
      weak.update(app, [&](Windows& w, Context<Windows>& cx) { w.window_closed(id, cx); });
    }));
    if (open_main) {
      w.open_main(app);
      // A first launch that cannot show its main window ends.
      if (w.views.open_main_window && !w.main) app::quit_after_launch(app);
    }
  });
  // Set after the update above, so while the main window is being opened at start the global is
  // still absent and the free functions below find no manager.
  app.set_global(SharedWindows{entity});
  return entity;
}

void Windows::open_main(App& app) {
  if (!views.open_main_window) {
    log().info("there is no main window yet; the request is dropped");
    return;
  }
  // A failed open leaves main empty, so the next request to show the main window tries again.
  main = views.open_main_window(app, app_state);
  if (main) log().info("the main window is open");
}

void Windows::show_main_window(Context<Windows>& cx) {
  // Holding a handle is not enough: when get() yields no window, the code below opens a new one
  // and replaces the handle.
  if (main && main->get()) {
    log().info("the main window comes forward");
    return activate_later(cx.app(), *main);
  }
  open_main(cx.app());
  if (main) activate_later(cx.app(), *main);
}

void Windows::handle(const state::WindowRequest& request, Context<Windows>& cx) {
  App& app = cx.app();
  std::visit(Overloaded{
                 [&](const wr::ShowMainWindow&) { show_main_window(cx); },
                 [&](const wr::ResizeMainWindow& r) {
                   if (!main) return;
                   // Only exactly 900 by 700 selects the small size. Any other request, such as
                   // 1000 by 800, becomes 1250 by 820.
                   const bool first_run = r.width == 900 && r.height == 700;
                   main->update([&](framework::Window& w) {
                     platform::window::linux::resize_centered(w, first_run ? 900.f : 1250.f,
                                                              first_run ? 700.f : 820.f);
                   });
                 },
                 [&](const wr::OpenRecordingWindow& r) {
                   // A window whose kind still suits the snapshot is kept, so a repeated request
                   // during a recording does not rebuild the glow. Otherwise the call below
                   // replaces it.
                   if (recording && !recording_window::reopens(app_state.read(app).snapshot,
                                                               recording->layout, recording->screen))
                     return;
                   open_recording_window(r.layout, r.takes_focus, cx);
                 },
                 [&](const wr::CloseRecordingWindow&) {
                   // The member is emptied before the deferred close runs, so a request that
                   // arrives in between sees no recording window and can open a new one.
                   if (auto taken = std::exchange(recording, std::nullopt))
                     RecordingWindow::close(std::move(*taken), app);
                 },
                 [&](const wr::RecordingWindowLayout& r) {
                   if (!recording) return;
                   // A change of kind, such as glow to panel, builds a new window with the same
                   // focus choice instead of resizing this one. opening_layout may then pick
                   // another layout than the one requested, for example while a paste is pending.
                   if (r.layout.kind != recording->layout.kind)
                     return open_recording_window(r.layout, recording->takes_focus, cx);
                   if (!recording_window::changes(recording->layout, r.layout)) return;
                   // Stored first, because apply_layout computes the rectangle from the record's
                   // own layout.
                   recording->layout = r.layout;
                   recording->apply_layout(app);
                 },
                 [&](const wr::RecordingWindowClickRegions& r) {
                   if (!recording) return;
                   recording->click_regions = r.regions;
                   recording->follow_pointer(recording->click_regions);
                 },
                 [&](const wr::Navigate& r) {
                   if (main && views.navigate_main_window)
                     views.navigate_main_window(app, *main, r.destination);
                 },
                 [&](const wr::Toast& r) {
                   // Toasts are neither queued nor replaced.
                   if (toast) return;
                   toast = toast_window::open(r.message, r.kind, app);
                 },
                 [&](const wr::OpenSessionSettings&) {
                   if (session_settings) return activate_later(app, *session_settings);
                   session_settings = session_settings_window::open(app_state, app);
                 },
                 [&](const wr::CloseSessionSettings&) {
                   // With the handle already emptied, window_closed finds no match for the old id
                   // and leaves alone a settings window opened in the meantime.
                   if (auto taken = std::exchange(session_settings, std::nullopt))
                     app.defer([handle = *taken] {
                       handle.update([](framework::Window& w) { w.app().close_window(w); });
                     });
                 },
             },
             request);
}

// Replaces whatever recording window is held. The old one closes in a deferred step, so both can
// exist briefly, but recording refers only to the new one, or stays empty when opening fails.
void Windows::open_recording_window(const tavrin_core::events::PanelLayout& layout, bool takes_focus,
                                    Context<Windows>& cx) {
  if (auto taken = std::exchange(recording, std::nullopt))
    RecordingWindow::close(std::move(*taken), cx.app());
  recording = RecordingWindow::open(app_state, layout, takes_focus, cx.app(), views.recording_view);
  // Comes after the assignment, as follow_display reads the window from recording and stores its
  // subscription there.
  if (recording) follow_display(cx);
}

// A compositor that moves the window to another output gets it laid out for that output.
void Windows::follow_display(Context<Windows>& cx) {
  const auto weak = cx.weak_entity();
  const framework::WindowId id = recording->window.id();
  recording->window.update([&](framework::Window& w) {
    recording->display_listener = w.on_display_changed([weak, id](framework::Window& w, App& app) {
      auto screen = platform::panel::compositor_screen(w);
      // Without a known screen the window keeps its present layout.
      if (!screen) return;
      // Deferred so that apply_layout, which updates this window, does not run inside the window's
      // own callback.
      app.defer([weak, id, screen = *screen, &app] {
        weak.update(app, [&](Windows& m, Context<Windows>& cx) {
          // By now the window may be closed, replaced by one with another id, or already laid out
          // for this screen. In each case there is nothing to do.
          if (!m.recording || m.recording->window.id() != id || m.recording->screen == screen) return;
          m.recording->screen = screen;
          m.recording->apply_layout(cx.app());
        });
      });
    });
  });
}

// Forgets the handle that matches the closed window. An id that no handle holds, such as one
// already let go by a close request, changes nothing.
void Windows::window_closed(framework::WindowId id, Context<Windows>& cx) {
  auto is = [id](const std::optional<framework::WindowHandle>& h) { return h && h->id() == id; };
  if (recording && recording->window.id() == id) recording.reset();
  if (is(toast)) toast.reset();
  if (is(session_settings)) session_settings.reset();
  if (!is(main)) return;
  main.reset();
  log().info("the main window closed");
  auto core = app_state.read(cx.app()).core;
  // Closing the main window during practice also ends the onboarding trial. The update after it
  // changes no field itself; it is there to notify AppState's observers.
  if (core && core->get_app_state().is_practicing) {
    core->exit_onboarding_trial();
    app_state.update(cx.app(), [](state::AppState&, Context<state::AppState>& acx) { acx.notify(); });
  }
}

// False for the main window and for any window the manager does not hold.
bool Windows::is_panel_window(framework::WindowId id) const {
  auto is = [id](const std::optional<framework::WindowHandle>& h) { return h && h->id() == id; };
  return (recording && recording->window.id() == id) || is(toast) || is(session_settings);
}

void show_main_window(App& app) {
  if (auto* shared = app.try_global<SharedWindows>())
    shared->windows.update(app, [](Windows& w, Context<Windows>& cx) { w.show_main_window(cx); });
}

// The result is a copy: it does not follow later changes in the manager, so fetch it again rather
// than keep it.
std::optional<framework::WindowHandle> main_window(App& app) {
  auto* shared = app.try_global<SharedWindows>();
  if (!shared) return std::nullopt;
  return shared->windows.read(app).main;
}

// Before the manager exists, no window counts as a panel window.
bool is_panel_window(App& app, framework::WindowId id) {
  auto* shared = app.try_global<SharedWindows>();
  return shared && shared->windows.read(app).is_panel_window(id);
}

}  // namespace tavrin::windows
