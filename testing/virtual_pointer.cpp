/*
 * Sends pointer events over one Wayland connection that connect() opens. Moves and button changes
 * take a time from next_time(), end with a frame and wait for a round trip, so the compositor has
 * handled them on return. click(), press() and release() all go through button().
 */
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
  auto wayland = WaylandSeat::connect(socket, zwlr_virtual_pointer_manager_v1_interface);
  if (!wayland) return std::unexpected(wayland.error());
  std::unique_ptr<VirtualPointer> p(new VirtualPointer());
  // From here the object owns the connection, so a failed sync below cleans up through the
  // destructor.
  p->wayland_ = std::move(*wayland);
  p->manager_ = reinterpret_cast<zwlr_virtual_pointer_manager_v1*>(p->wayland_->manager());
  p->pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(p->manager_, p->wayland_->seat());
  if (auto ok = p->sync(); !ok) return std::unexpected(ok.error());
  return p;
}

// Both proxies go here because wayland_, destroyed after this body, closes the connection they
// need.
VirtualPointer::~VirtualPointer() {
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
}

// Event times in milliseconds of the monotonic clock, as real devices send
// them: toolkits compare them (a menu ignores the release of the click that
// opened it for a while).
std::uint32_t VirtualPointer::next_time() {
  const auto now = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
  // Times strictly increase: if the last event had 5000 and the clock still reads 5000, this one
  // gets 5001.
  time_ = std::max(time_ + 1, now);
  return time_;
}

std::expected<void, std::string> VirtualPointer::move_to(std::uint32_t x, std::uint32_t y,
                                                         std::uint32_t width, std::uint32_t height) {
  // The position counts relative to the extents: x 960 of width 1920 is the middle.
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
  // A failed press returns its error and sends no release.
  if (auto ok = button(b, true); !ok) return ok;
  return button(b, false);
}

std::expected<void, std::string> VirtualPointer::press(std::uint32_t b) { return button(b, true); }
std::expected<void, std::string> VirtualPointer::release(std::uint32_t b) { return button(b, false); }

}  // namespace tavrin_testing
