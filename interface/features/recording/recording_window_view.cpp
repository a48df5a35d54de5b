/*
 * Keeps the recording window's content in step with the app state, and its size in step with the
 * placement it was given. A state change runs follow_app_state, which replaces the content when
 * another kind is wanted, and render draws that content under the menu layer. A resize leads to
 * guard_size, which puts the window back. The panel and the glow are created with menu_bounds, the
 * cell in which render stores the open menu's bounds.
 */
#include "interface/features/recording/recording_window_view.h"

#include <atomic>
#include <cmath>

#include "core/hotkeys.h"
#include "interface/features/recording/escape.h"
#include "interface/platform/panel/panel.h"
#include "interface/ui/menu_list.h"

namespace tavrin::features::recording {

using namespace framework;

// The order matters: a pending paste is tested first, so it brings up the panel even in an idle
// phase. Once the paste is gone and the phase is idle, the panel stays, because idle returns the
// current kind.
ContentKind content_rule(const Snapshot& s, ContentKind current) {
  if (s.pending_paste_text) return ContentKind::Panel;
  if (is_idle(s)) return current;
  return ContentKind::Glow;
}

// For a placed width of 266, a measured 266.6 is tolerated and 267 counts as drifted, since the
// difference must stay below 1.
bool placement_drifted(Size size, const RecordingPlacement& placement) {
  const float dw = std::fabs(size.width - static_cast<float>(placement.window.width));
  const float dh = std::fabs(size.height - static_cast<float>(placement.window.height));
  // A NaN fails both comparisons and counts as drifted.
  return !(dw < 1.0f) || !(dh < 1.0f);
}

Entity<RecordingWindowView> RecordingWindowView::create(const Entity<state::AppState>& app_state,
                                                        Window& window, App& app) {
  auto view = app.new_entity<RecordingWindowView>();
  // The callbacks stored in the view hold it weakly; a strong reference there would let the view
  // keep itself alive.
  auto weak = view.downgrade();
  const WindowHandle handle(window);
  view.update(app, [&](RecordingWindowView& v, Context<RecordingWindowView>& cx) {
    v.app_state = app_state;
    v.focus = app.focus_handle();
    v.focus.focus(window);
    v.observation = app.observe(app_state, [weak, handle](App& a) {
      handle.update([&](Window& w) {
        weak.update(a, [&](RecordingWindowView& self, Context<RecordingWindowView>& vcx) {
          self.follow_app_state(w, vcx);
        });
      });
    });
    // The size guard runs as a task of its own, after the notice.
    v.resized = window.on_resized([weak, handle](Window&, App& a) {
      a.post([weak, handle, &a] {
        handle.update([&](Window& w) {
          weak.update(a,
                      [&](RecordingWindowView& self, Context<RecordingWindowView>&) { self.guard_size(w); });
        });
      });
    });
    // The observer reports later changes, so the first content has to be chosen here.
    v.follow_app_state(window, cx);
  });
  return view;
}

void RecordingWindowView::guard_size(Window& window) const {
  // Without a placement there is nothing to go back to. The tolerance also ends the cycle: the
  // resize caused by placing the window lands within a pixel and is left alone.
  if (!placement || !placement_drifted(window.viewport_size(), *placement)) return;
  const auto& r = placement->window;
  platform::panel::place(window, platform::panel::Rect{r.x, r.y, r.width, r.height});
}

MenuEscape::MenuEscape(const void* menu, std::function<void()> close) : menu(menu) {
  // Shared, so that every copy of the callback sees the same flag. The exchange lets a single call
  // win, even across threads; later calls return false and leave the Escape to others.
  auto open = std::make_shared<std::atomic<bool>>(true);
  tavrin_core::hotkeys::set_panel_menu([open, close = std::move(close)] {
    if (!open->exchange(false)) return false;
    close();
    return true;
  });
}

// Clears whatever callback the hotkeys hold, not just the one set by this object, so an old
// MenuEscape has to end before the next one is built.
MenuEscape::~MenuEscape() { tavrin_core::hotkeys::set_panel_menu({}); }

ContentKind RecordingWindowView::content_kind() const {
  if (std::holds_alternative<content::Panel>(content)) return ContentKind::Panel;
  if (std::holds_alternative<content::Glow>(content)) return ContentKind::Glow;
  return ContentKind::None;
}

void RecordingWindowView::follow_app_state(Window& window, Context<RecordingWindowView>& cx) {
  const ContentKind current = content_kind();
  const ContentKind wanted = content_rule(app_state.read(cx.app()).snapshot, current);
  // The same kind keeps its entity, and with it the state of the panel or glow on show; creating
  // it anew on every state change would lose that.
  if (wanted == current) return;
  if (wanted == ContentKind::Panel)
    content = content::Panel{panel::RecordingPanel::create(app_state, menu_bounds, window, cx.app())};
  else if (wanted == ContentKind::Glow)
    content = content::Glow{
        edge_glow::overlay::EdgeGlowOverlay::create(app_state, screen, menu_bounds, window, cx.app())};
  else
    content = content::None{};
  cx.notify();
}

void RecordingWindowView::place(const RecordingPlacement& p, Context<RecordingWindowView>& cx) {
  placement = p;
  set_screen(edge_glow::overlay::screen_of(p), cx);
}

void RecordingWindowView::set_screen(std::optional<edge_glow::overlay::ScreenDescription> next,
                                     Context<RecordingWindowView>& cx) {
  // Kept even when no glow is shown, because follow_app_state passes it to the next glow it
  // creates.
  screen = next;
  if (auto* glow = std::get_if<content::Glow>(&content))
    glow->overlay.update(cx.app(),
                         [&](edge_glow::overlay::EdgeGlowOverlay& o,
                             Context<edge_glow::overlay::EdgeGlowOverlay>& ocx) { o.set_screen(next, ocx); });
  cx.notify();
}

void RecordingWindowView::on_key_down(const KeyDownEvent& event, Window& window,
                                      Context<RecordingWindowView>& cx) {
  if (event.keystroke.key != "escape") return;
  // An open menu closes on Escape first.
  if (ui::menu_list::layer(window, cx.app())) return;
  // Reached when no menu is open, so an Escape meant for a menu travels on untouched.
  window.stop_propagation();
  const auto& s = app_state.read(cx.app());
  escape(*s.panel, *s.controls, s.snapshot);
}

AnyElement RecordingWindowView::render(Window& window, Context<RecordingWindowView>& cx) {
  App& app = cx.app();
  auto weak = cx.weak_entity();
  auto root = div()
                  .id("recording-window")
                  .relative_pos()
                  .size_full()
                  .track_focus(focus)
                  .on_key_down([weak](const KeyDownEvent& e, Window& w, App& a) {
                    weak.update(a, [&](RecordingWindowView& v, Context<RecordingWindowView>& vcx) {
                      v.on_key_down(e, w, vcx);
                    });
                  });
  if (auto* shown = std::get_if<content::Panel>(&content)) root.add_child(view(shown->panel));
  if (auto* glow = std::get_if<content::Glow>(&content)) root.add_child(view(glow->overlay));
  auto layer = div().absolute().inset(px(0));
  auto cell = menu_bounds;
  if (auto menu = ui::menu_list::layer(window, app, [cell, handle = WindowHandle(window)](Bounds b) {
        // Another frame is requested only when store reports true; asking every time would keep
        // the window redrawing for as long as the menu is open.
        if (cell.store(b))
          if (Window* w = handle.get()) w->request_animation_frame();
      })) {
    layer.add_child(std::move(*menu));
    // The address tells menus apart. Redrawing the same menu keeps its MenuEscape, so an Escape
    // already used up is not armed again.
    const void* shown = ui::menu_list::open_menu(app).get();
    if (!menu_escape || menu_escape->menu != shown) {
      App* a = &app;
      // The one before goes first: its end clears what the hotkeys hold.
      menu_escape.reset();
      menu_escape = std::make_shared<MenuEscape>(shown, [a, handle = WindowHandle(window)] {
        // The hotkeys call this outside the view's own work, so closing is posted as an app task,
        // which looks the window up again in case it has closed by then.
        a->post([a, handle] {
          if (Window* w = handle.get()) ui::menu_list::close(*w, *a);
        });
      });
    }
  } else {
    menu_escape.reset();
    // The menu closed: one more frame lets the content report without it.
    if (cell.store(Bounds{})) window.request_animation_frame();
  }
  // Added last, so that the menu lies over the content.
  root.add_child(std::move(layer));
  return root;
}

}  // namespace tavrin::features::recording
