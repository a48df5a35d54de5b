/*
 * Reaches Wayland protocols on Qt's own connection for a top-level window: client-side decorations
 * and activation with a token. `qt_window` fetches Qt's objects, `global_of` binds the needed
 * protocol global once per connection through `bind_qt_global`, and the requests are then sent and
 * flushed. Answers come later as events: `configured` reports the frame mode, and `token_done`
 * uses the token to activate the surface.
 */
#include "interface/framework/wayland_toplevel.h"

#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/support/log.h"
#include "xdg-activation-v1-client.h"
#include "xdg-decoration-unstable-v1-client.h"

namespace tavrin::framework {

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::framework::window"); }

// What to look for and where to put it. `bound` is untyped because one scan serves any interface,
// and `global_of` casts it back.
struct Scan {
  const wl_interface* interface;
  std::uint32_t version;
  void* bound = nullptr;
};

void announced(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* scan = static_cast<Scan*>(data);
  // Later announcements of the same interface are ignored once one is bound.
  if (scan->bound == nullptr && std::strcmp(interface, scan->interface->name) == 0)
    scan->bound = wl_registry_bind(registry, name, scan->interface, scan->version);
}

void withdrawn(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry{announced, withdrawn};

// Bound once per connection.
template <class T>
T* global_of(wl_display* display, const wl_interface& interface) {
  // Each `T` has its own pair of statics, so the two protocols do not share a cache. The interface
  // is not part of the key, so a given `T` must come with the same interface each time.
  static wl_display* bound_on = nullptr;
  static T* global = nullptr;
  if (bound_on != display) {
    // Stored before the bind, so a null result is kept too and not tried again on this connection.
    bound_on = display;
    global = static_cast<T*>(bind_qt_global(display, interface, 1));
  }
  return global;
}

// Borrowed pointers: Qt owns all three objects, and nothing here destroys them.
struct QtWindow {
  wl_display* display = nullptr;
  wl_proxy* toplevel = nullptr;
  wl_surface* surface = nullptr;
};

// Qt's connection and the window's objects on it, when Qt runs on Wayland
// and the window has its xdg_toplevel.
std::optional<QtWindow> qt_window(QWindow& window) {
  if (!QGuiApplication::platformName().startsWith("wayland")) return std::nullopt;
  auto* native = QGuiApplication::platformNativeInterface();
  if (native == nullptr) return std::nullopt;
  QtWindow w{static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")),
             static_cast<wl_proxy*>(native->nativeResourceForWindow("xdg_toplevel", &window)),
             static_cast<wl_surface*>(native->nativeResourceForWindow("surface", &window))};
  // All three or nothing, so callers test the optional once and then use any member.
  if (w.display == nullptr || w.toplevel == nullptr || w.surface == nullptr) return std::nullopt;
  return w;
}

// Carries one activation request from `request_activation` to `token_done`, which frees it.
struct Activation {
  xdg_activation_v1* activation;
  wl_surface* surface;
};

void token_done(void* data, xdg_activation_token_v1* token, const char* text) {
  // Takes back the object allocated in `request_activation`, so it is freed when the callback
  // ends.
  std::unique_ptr<Activation> asked(static_cast<Activation*>(data));
  xdg_activation_v1_activate(asked->activation, text, asked->surface);
  // A token object sends done once, so it has no further use. The text is used above, while the
  // event's argument is still valid.
  xdg_activation_token_v1_destroy(token);
}

const xdg_activation_token_v1_listener kToken{token_done};

}  // namespace

// Bound on a queue of its own and then handed to the default queue.
void* bind_qt_global(wl_display* display, const wl_interface& interface, std::uint32_t version) {
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (queue == nullptr || wrapper == nullptr) {
    if (wrapper != nullptr) wl_proxy_wrapper_destroy(wrapper);
    if (queue != nullptr) wl_event_queue_destroy(queue);
    return nullptr;
  }
  // Objects made through the wrapper inherit this queue, so the registry's events wait here and
  // not on the queue Qt dispatches.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  Scan scan{&interface, version};
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(registry, &kRegistry, &scan);
  // After a successful round trip the announcements have arrived, and `bound` is final: still null
  // if the interface was not among them.
  const bool answered = wl_display_roundtrip_queue(display, queue) >= 0;
  wl_registry_destroy(registry);
  auto* bound = static_cast<wl_proxy*>(scan.bound);
  // The bound object inherited the private queue, which is destroyed below, so it moves to the
  // default queue first.
  if (bound != nullptr && answered) wl_proxy_set_queue(bound, nullptr);
  if (bound != nullptr && !answered) {
    // The type is unknown here, so only the client's proxy is destroyed. No protocol destructor
    // request is sent.
    wl_proxy_destroy(bound);
    bound = nullptr;
  }
  wl_event_queue_destroy(queue);
  return bound;
}

struct ToplevelDecoration::Impl {
  zxdg_toplevel_decoration_v1* decoration = nullptr;
  std::function<void(bool)> on_mode;
  uint32_t mode = 0;
};

namespace {

void configured(void* data, zxdg_toplevel_decoration_v1*, uint32_t mode) {
  auto* impl = static_cast<ToplevelDecoration::Impl*>(data);
  // Starts at 0, which is neither mode, so the first configure is reported and repeats are not.
  if (std::exchange(impl->mode, mode) == mode) return;
  log().info("the compositor draws the {} frame",
             mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE ? "server-side" : "client-side");
  if (impl->on_mode) impl->on_mode(mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
}

const zxdg_toplevel_decoration_v1_listener kDecoration{configured};

}  // namespace

std::unique_ptr<ToplevelDecoration> ToplevelDecoration::ask_client_side(QWindow& window,
                                                                        std::function<void(bool)> on_mode) {
  const auto qt = qt_window(window);
  if (!qt) return nullptr;
  auto* manager = global_of<zxdg_decoration_manager_v1>(qt->display, zxdg_decoration_manager_v1_interface);
  if (manager == nullptr) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->on_mode = std::move(on_mode);
  impl->decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(
      manager, reinterpret_cast<xdg_toplevel*>(qt->toplevel));
  // The raw pointer stays valid through the moves below, since they pass on ownership without
  // moving the `Impl`.
  zxdg_toplevel_decoration_v1_add_listener(impl->decoration, &kDecoration, impl.get());
  zxdg_toplevel_decoration_v1_set_mode(impl->decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
  wl_display_flush(qt->display);
  return std::unique_ptr<ToplevelDecoration>(new ToplevelDecoration(std::move(impl)));
}

ToplevelDecoration::ToplevelDecoration(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ToplevelDecoration::~ToplevelDecoration() {
  // Ends the events before the `Impl` they point at is freed with the member.
  if (impl_->decoration != nullptr) zxdg_toplevel_decoration_v1_destroy(impl_->decoration);
}

}  // namespace tavrin::framework

namespace tavrin::framework {

// True means only that the token was asked for. The activation follows in `token_done`, when the
// compositor answers.
bool request_activation(QWindow& window, const std::string& app_id) {
  const auto qt = qt_window(window);
  if (!qt) return false;
  auto* activation = global_of<xdg_activation_v1>(qt->display, xdg_activation_v1_interface);
  if (activation == nullptr) return false;
  // The request comes from the desktop (a tray, a launch): there is no
  // input event of this client's to vouch for it.
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(token, &kToken, new Activation{activation, qt->surface});
  // The details have to be set before the commit, which ends the token's setup. An empty id is
  // left out.
  if (!app_id.empty()) xdg_activation_token_v1_set_app_id(token, app_id.c_str());
  xdg_activation_token_v1_set_surface(token, qt->surface);
  xdg_activation_token_v1_commit(token);
  wl_display_flush(qt->display);
  return true;
}

}  // namespace tavrin::framework
