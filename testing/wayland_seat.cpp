/*
 * Opens a Wayland connection and binds two globals found by interface name. connect() puts a
 * listener on the registry, and one round trip delivers the globals, so seat_ and manager_ are
 * filled in or known to be absent when sync() returns.
 */
#include "testing/wayland_seat.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tavrin_testing {

std::expected<std::unique_ptr<WaylandSeat>, std::string> WaylandSeat::connect(const std::string& socket,
                                                                              const wl_interface& manager) {
  std::unique_ptr<WaylandSeat> s(new WaylandSeat());
  // The listener reads this pointer, so the interface must outlive the connection.
  s->wanted_ = &manager;
  s->display_ = wl_display_connect(socket.c_str());
  if (!s->display_) return std::unexpected("could not connect to " + socket + ": " + std::strerror(errno));
  s->registry_ = wl_display_get_registry(s->display_);
  // libwayland keeps the listener's address and does not copy it, hence the static. The object
  // arrives through `data`.
  static const wl_registry_listener listener{
      [](void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t) {
        auto* self = static_cast<WaylandSeat*>(data);
        std::string_view i(iface);
        // With several seats the first one announced is kept.
        if (i == wl_seat_interface.name && !self->seat_)
          self->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
        else if (i == self->wanted_->name && !self->manager_)
          self->manager_ = static_cast<wl_proxy*>(wl_registry_bind(r, name, self->wanted_, 1));
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(s->registry_, &listener, s.get());
  if (auto ok = s->sync(); !ok) return std::unexpected(ok.error());
  if (!s->manager_ || !s->seat_)
    return std::unexpected(std::string("the compositor offers no ") + manager.name);
  return s;
}

WaylandSeat::~WaylandSeat() {
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) {
    // Sends the destroy requests still buffered and waits until the compositor has handled them,
    // before the connection closes.
    wl_display_roundtrip(display_);
    wl_display_disconnect(display_);
  }
}

std::expected<void, std::string> WaylandSeat::sync() {
  if (wl_display_roundtrip(display_) < 0)
    return std::unexpected(std::string("the compositor closed the connection: ") +
                           std::strerror(wl_display_get_error(display_)));
  return {};
}

}  // namespace tavrin_testing
