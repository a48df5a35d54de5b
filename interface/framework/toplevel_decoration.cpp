/*
 * Asks the compositor, over Qt's own Wayland connection, to leave a window's frame to the client,
 * and passes on the mode it settles on. `ask_client_side` takes the display and the xdg_toplevel
 * from Qt, gets the manager from `manager_of`, and ties a decoration object to an `Impl` whose
 * address is the listener's data. Later configure events reach `configured`, which calls `on_mode`
 * when the mode changes. Destroying the `ToplevelDecoration` destroys the protocol object and so
 * ends those calls.
 */
#include "interface/framework/toplevel_decoration.h"

#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstring>
#include <utility>

#include "core/support/log.h"
#include "xdg-decoration-unstable-v1-client.h"

namespace tavrin::framework {

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::framework::window"); }

// Lives on the stack of `manager_of`, which destroys the registry before it returns, so the
// listener has no pointer to it afterwards.
struct Scan {
  zxdg_decoration_manager_v1* manager = nullptr;
};

void announced(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* scan = static_cast<Scan*>(data);
  // The first match wins. Version 1 is the lowest a global can have, so the bind cannot ask for
  // more than was announced.
  if (scan->manager == nullptr && std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0)
    scan->manager = static_cast<zxdg_decoration_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
}

// The listener table needs an entry for each event: libwayland aborts on a null one.
void withdrawn(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry{announced, withdrawn};

// The compositor's decoration manager on Qt's connection, bound once on a
// queue of its own and then handed to the default queue, which Qt
// dispatches on the interface thread.
zxdg_decoration_manager_v1* manager_of(wl_display* display) {
  static wl_display* bound_on = nullptr;
  static zxdg_decoration_manager_v1* manager = nullptr;
  // A failed attempt is remembered too: with the same display, a null manager comes back without
  // another round trip.
  if (bound_on == display) return manager;
  bound_on = display;
  manager = nullptr;
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (queue == nullptr || wrapper == nullptr) {
    if (wrapper != nullptr) wl_proxy_wrapper_destroy(wrapper);
    if (queue != nullptr) wl_event_queue_destroy(queue);
    return nullptr;
  }
  // The registry made through the wrapper starts on the private queue, so no other dispatcher can
  // take its events before the listener is added.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  Scan scan;
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(registry, &kRegistry, &scan);
  // The round trip returns once the compositor has handled the registry request, so the globals
  // have been announced by then. It gives -1 on failure.
  const bool answered = wl_display_roundtrip_queue(display, queue) >= 0;
  wl_registry_destroy(registry);
  if (scan.manager != nullptr) {
    // The manager inherited the private queue from the registry and has to leave it before the
    // queue is destroyed. A null queue means the default one.
    if (answered)
      wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(scan.manager), nullptr);
    else
      zxdg_decoration_manager_v1_destroy(scan.manager);
  }
  wl_event_queue_destroy(queue);
  manager = answered ? scan.manager : nullptr;
  return manager;
}

}  // namespace

struct ToplevelDecoration::Impl {
  zxdg_toplevel_decoration_v1* decoration = nullptr;
  std::function<void(bool)> on_mode;
  uint32_t mode = 0;
};

namespace {

void configured(void* data, zxdg_toplevel_decoration_v1*, uint32_t mode) {
  auto* impl = static_cast<ToplevelDecoration::Impl*>(data);
  // The new mode is stored and the old one compared, so a repeated configure stops here. The
  // initial 0 is neither protocol mode, so the first configure passes.
  if (std::exchange(impl->mode, mode) == mode) return;
  log().info("the compositor draws the {} frame", mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE
                                                       ? "server-side"
                                                       : "client-side");
  if (impl->on_mode) impl->on_mode(mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
}

const zxdg_toplevel_decoration_v1_listener kDecoration{configured};

}  // namespace

std::unique_ptr<ToplevelDecoration> ToplevelDecoration::ask_client_side(QWindow& window,
                                                                       std::function<void(bool)> on_mode) {
  if (!QGuiApplication::platformName().startsWith("wayland")) return nullptr;
  auto* native = QGuiApplication::platformNativeInterface();
  if (native == nullptr) return nullptr;
  auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
  auto* toplevel = static_cast<wl_proxy*>(native->nativeResourceForWindow("xdg_toplevel", &window));
  if (display == nullptr || toplevel == nullptr) return nullptr;
  zxdg_decoration_manager_v1* manager = manager_of(display);
  if (manager == nullptr) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->on_mode = std::move(on_mode);
  impl->decoration =
      zxdg_decoration_manager_v1_get_toplevel_decoration(manager, reinterpret_cast<xdg_toplevel*>(toplevel));
  // The listener keeps the bare address of the `Impl`. Moving the `unique_ptr` below does not move
  // the `Impl`, so the address stays right.
  zxdg_toplevel_decoration_v1_add_listener(impl->decoration, &kDecoration, impl.get());
  zxdg_toplevel_decoration_v1_set_mode(impl->decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
  // Sends the requests now instead of leaving them in the buffer until something else flushes the
  // connection.
  wl_display_flush(display);
  return std::unique_ptr<ToplevelDecoration>(new ToplevelDecoration(std::move(impl)));
}

ToplevelDecoration::ToplevelDecoration(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ToplevelDecoration::~ToplevelDecoration() {
  // The proxy goes before `impl_` is freed, so no event can reach a freed `Impl`.
  if (impl_->decoration != nullptr) zxdg_toplevel_decoration_v1_destroy(impl_->decoration);
}

}  // namespace tavrin::framework
