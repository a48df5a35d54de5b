#include "testing/virtual_pointer.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace tavrin_testing {

std::expected<std::unique_ptr<VirtualPointer>, std::string> VirtualPointer::connect(
    const std::string& socket) {
  std::unique_ptr<VirtualPointer> p(new VirtualPointer());
  p->display_ = wl_display_connect(socket.c_str());
  if (!p->display_) return std::unexpected("could not connect to " + socket + ": " + std::strerror(errno));
  p->registry_ = wl_display_get_registry(p->display_);
  static const wl_registry_listener listener{
      [](void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t version) {
        auto* self = static_cast<VirtualPointer*>(data);
        std::string_view i(iface);
        if (i == wl_seat_interface.name && !self->seat_)
          self->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
        else if (i == zwlr_virtual_pointer_manager_v1_interface.name && !self->manager_)
          self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
              wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, std::min(version, 1u)));
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(p->registry_, &listener, p.get());
  if (auto ok = p->sync(); !ok) return std::unexpected(ok.error());
  if (!p->manager_) return std::unexpected("the compositor offers no zwlr_virtual_pointer_manager_v1");
  p->pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(p->manager_, p->seat_);
  if (auto ok = p->sync(); !ok) return std::unexpected(ok.error());
  return p;
}

VirtualPointer::~VirtualPointer() {
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) {
    wl_display_roundtrip(display_);
    wl_display_disconnect(display_);
  }
}

std::expected<void, std::string> VirtualPointer::sync() {
  if (wl_display_roundtrip(display_) < 0)
    return std::unexpected(std::string("the compositor closed the connection: ") +
                           std::strerror(wl_display_get_error(display_)));
  return {};
}

// Event times in milliseconds of the monotonic clock, as real devices send
// them: toolkits compare them (a menu ignores the release of the click that
// opened it for a while).
std::uint32_t VirtualPointer::next_time() {
  const auto now = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
  time_ = std::max(time_ + 1, now);
  return time_;
}

std::expected<void, std::string> VirtualPointer::move_to(std::uint32_t x, std::uint32_t y,
                                                         std::uint32_t width, std::uint32_t height) {
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, next_time(), x, y, width, height);
  zwlr_virtual_pointer_v1_frame(pointer_);
  return sync();
}

std::expected<void, std::string> VirtualPointer::button(std::uint32_t button, bool pressed) {
  zwlr_virtual_pointer_v1_button(
      pointer_, next_time(), button,
      pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  return sync();
}

std::expected<void, std::string> VirtualPointer::click(std::uint32_t b) {
  if (auto ok = button(b, true); !ok) return ok;
  return button(b, false);
}

std::expected<void, std::string> VirtualPointer::press(std::uint32_t b) { return button(b, true); }
std::expected<void, std::string> VirtualPointer::release(std::uint32_t b) { return button(b, false); }

}  // namespace tavrin_testing
