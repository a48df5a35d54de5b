/*
 * Opens and drives the dictation panels, choosing between a layer-shell surface and a pop-up
 * window and between the X11 requests and the framework's own calls. open() picks a screen, asks
 * the caller for a rectangle on it, opens the window and then builds the view into it. If the
 * compositor turns out to have no layer shell, a process-wide flag is set and window_kind() and
 * the screen's overlay_capable value follow it from then on. The later operations take the X11
 * path when the window has an X11 id and a connection exists, and otherwise use what the framework
 * offers.
 */
#include "interface/platform/panel/panel.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/app/application.h"
#include "core/support/log.h"
#include "interface/framework/display.h"
#include "interface/platform/panel/linux.h"

namespace tavrin::platform::panel {

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::platform::panel"); }

// Starts false and is set to true by open(); nothing here sets it back, so later panels go
// straight to pop-ups. Relaxed reads suffice because no other data is published through the flag.
std::atomic<bool>& layer_shell_refused() {
  static std::atomic<bool> refused{false};
  return refused;
}

Rect rect_of(const framework::Bounds& b) { return {b.origin.x, b.origin.y, b.size.width, b.size.height}; }

PanelScreen screen_of(const framework::PlatformDisplay& d, bool overlay_capable) {
  return {d.id, rect_of(d.bounds), rect_of(d.visible_bounds), overlay_capable};
}

bool on_x11() { return framework::compositor_name() == "X11"; }

// The root asks the slot every frame, so the view can be built once the window exists.
struct RootSlot {
  Root root;
};

std::expected<framework::Window*, framework::OpenWindowError> open_once(
    framework::App& app, const PanelScreen& screen, const Rect& rect, bool takes_focus,
    const std::shared_ptr<RootSlot>& slot) {
  return app.try_open_window(window_options(screen, rect, takes_focus),
                             [slot](framework::Window& w, framework::App& a) -> framework::AnyElement {
                               // The window may draw before open() has stored the view, so an
                               // empty element stands in until then. The callback shares ownership
                               // of the slot, which therefore outlives the open() call.
                               if (slot->root) return slot->root(w, a);
                               return framework::div();
                             });
}

}  // namespace

bool lacks_layer_shell() { return layer_shell_refused().load(std::memory_order_relaxed); }

framework::WindowKind window_kind() {
  return on_x11() || lacks_layer_shell() ? framework::WindowKind::PopUp : framework::WindowKind::LayerShell;
}

framework::LayerShellOptions layer_shell_options(const PanelScreen& screen, const Rect& panel,
                                                 bool takes_focus) {
  namespace anchor = framework::anchor;
  framework::LayerShellOptions o;
  o.scope = kNamespace;
  o.layer = framework::Layer::Overlay;
  const bool full_width = panel.width >= screen.bounds.width;
  const bool full_height = panel.height >= screen.bounds.height;
  // With only the bottom edge anchored, the layer shell centres the surface horizontally, so the
  // panel's x has no effect here. Anchoring both opposite edges ties the surface to the full width
  // or height.
  o.anchors = anchor::kBottom;
  if (full_width) o.anchors |= anchor::kLeft | anchor::kRight;
  if (full_height) o.anchors |= anchor::kTop;
  // A full-width surface also covers what bars and docks reserve.
  if (full_width) o.exclusive_zone = -1;
  // The margin counts from the edge the compositor measures from: the screen's own edge with zone
  // -1, otherwise the edge of the area left by bars. With a screen 1080 high and a visible area
  // ending at 1040, a narrow panel ending at 1000 gets 40, a full-width one 80.
  const Rect& area = full_width ? screen.bounds : screen.visible_bounds;
  o.margins.bottom = static_cast<int>(std::lround((area.y + area.height) - (panel.y + panel.height)));
  o.keyboard_interactivity =
      takes_focus ? framework::KeyboardInteractivity::OnDemand : framework::KeyboardInteractivity::None;
  return o;
}

framework::WindowOptions window_options(const PanelScreen& screen, const Rect& panel, bool takes_focus) {
  framework::WindowOptions o;
  o.bounds = {{static_cast<float>(panel.x), static_cast<float>(panel.y)},
              {static_cast<float>(panel.width), static_cast<float>(panel.height)}};
  o.display = screen.display;
  o.title = "Dictation";
  o.server_decorations = false;
  o.focus = takes_focus;
  o.show = true;
  o.kind = window_kind();
  if (o.kind == framework::WindowKind::LayerShell)
    o.layer_shell = layer_shell_options(screen, panel, takes_focus);
  o.movable = false;
  o.resizable = false;
  o.minimizable = false;
  o.transparent = true;
  o.app_id = std::string(tavrin_core::app::APPLICATION_ID);
  return o;
}

std::optional<PanelScreen> active_screen() {
  if (on_x11()) {
    auto primary = framework::primary_display();
    if (!primary) return std::nullopt;
    // The X11 query finds the monitor under the pointer; when it gives nothing, the primary
    // display is used and overlays are assumed to work.
    if (linux::x11())
      if (auto s = linux::x11_pointer_screen(primary->bounds.size.width)) return s;
    return screen_of(*primary, true);
  }
  const auto all = framework::displays();
  if (all.empty()) return std::nullopt;
  // Which output will be used is not known yet, so the smallest width and the smallest height are
  // taken, each on its own, to fit them all: 2560 x 1080 and 1920 x 1200 give 1920 x 1080.
  float width = all.front().bounds.size.width, height = all.front().bounds.size.height;
  for (const auto& d : all) {
    width = std::min(width, d.bounds.size.width);
    height = std::min(height, d.bounds.size.height);
  }
  const Rect r{all.front().bounds.origin.x, all.front().bounds.origin.y, width, height};
  // The compositor chooses the output.
  return PanelScreen{std::nullopt, r, r, !lacks_layer_shell()};
}

// Tells which display the window ended up on, which active_screen() cannot know before it opens.
// Empty on X11 and while the window has no display.
std::optional<PanelScreen> compositor_screen(const framework::Window& window) {
  if (on_x11()) return std::nullopt;
  auto d = window.display();
  if (!d) return std::nullopt;
  return screen_of(*d, !lacks_layer_shell());
}

std::optional<OpenedPanel> open(framework::App& app, bool takes_focus, const BoundsRule& bounds,
                                const ViewBuilder& build) {
  // The second attempt is for a refused layer shell. Screen and rectangle are worked out again
  // because overlay_capable has changed, so the bounds rule may run twice and must allow for that.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto screen = active_screen();
    if (!screen) return std::nullopt;
    const Rect rect = bounds(*screen);
    auto slot = std::make_shared<RootSlot>();
    auto opened = open_once(app, *screen, rect, takes_focus, slot);
    if (opened) {
      // The view is built only once a window exists, so a failed attempt does not run the builder;
      // the refresh makes the window ask the slot again.
      slot->root = build(**opened, app);
      (*opened)->refresh();
      return OpenedPanel{framework::WindowHandle(**opened), *screen};
    }
    // Testing the flag as well limits this to one retry: the same error after the switch to
    // pop-ups is logged and returned as a failure.
    if (opened.error().kind == framework::OpenWindowError::Kind::NoLayerShell && !lacks_layer_shell()) {
      layer_shell_refused() = true;
      continue;
    }
    log().error("could not open a panel: {}", opened.error().message);
    return std::nullopt;
  }
  return std::nullopt;
}

void place(framework::Window& window, const Rect& rect) {
  if (auto id = linux::x11_window(window)) return linux::place(window, *id, rect);
  // Off X11 only the size is applied; the rectangle's position is not used.
  window.set_size({static_cast<float>(rect.width), static_cast<float>(rect.height)});
}

void present(framework::Window& window, bool activate) {
  if (!activate) return;
  if (auto id = linux::x11_window(window)) return linux::present(window, *id);
  window.activate();
}

void release(framework::Window& window) {
  // Off X11 this does nothing, as present() keeps a record of the earlier focus only on its X11
  // path.
  if (auto id = linux::x11_window(window)) linux::release(*id);
}

void pass_clicks(framework::Window& window, const std::optional<std::vector<Rect>>& regions) {
  if (auto id = linux::x11_window(window)) return linux::pass_clicks(*id, window.scale_factor(), regions);
  // No regions and an empty list must stay apart: the first is passed on as no region, the second
  // as a region with no rectangles.
  if (!regions) return window.set_input_region(std::nullopt);
  std::vector<framework::Bounds> bounds;
  for (const Rect& r : *regions)
    bounds.push_back({{static_cast<float>(r.x), static_cast<float>(r.y)},
                      {static_cast<float>(r.width), static_cast<float>(r.height)}});
  window.set_input_region(std::move(bounds));
}

}  // namespace tavrin::platform::panel
