#pragma once
// A pointer device of our own on a wlroots compositor (headless sway has no
// input devices): its own Wayland connection and a zwlr_virtual_pointer_v1
// that tests move to output pixels and click with.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "testing/wayland_seat.h"

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace tavrin_testing {

class VirtualPointer {
 public:
  // Connects to the compositor at `socket` (a WAYLAND_DISPLAY value).
  static std::expected<std::unique_ptr<VirtualPointer>, std::string> connect(const std::string& socket);
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // Moves to (x, y) of a layout `width` by `height` pixels.
  std::expected<void, std::string> move_to(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                           std::uint32_t height);
  // Presses and releases a button (BTN_LEFT by default).
  std::expected<void, std::string> click(std::uint32_t button = 0x110);
  // Presses or releases it alone, for drags.
  std::expected<void, std::string> press(std::uint32_t button = 0x110);
  std::expected<void, std::string> release(std::uint32_t button = 0x110);

 private:
  VirtualPointer() = default;
  std::expected<void, std::string> sync() { return wayland_->sync(); }
  std::expected<void, std::string> button(std::uint32_t button, bool pressed);
  std::uint32_t next_time();
  std::unique_ptr<WaylandSeat> wayland_;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  std::uint32_t time_ = 1;
};

}  // namespace tavrin_testing
