#pragma once
// A Wayland connection of a test's own to a compositor: its seat and one
// manager global, bound at version 1, for devices and input methods that
// act on that seat.

#include <expected>
#include <memory>
#include <string>

struct wl_display;
struct wl_interface;
struct wl_proxy;
struct wl_registry;
struct wl_seat;

namespace tavrin_testing {

class WaylandSeat {
 public:
  // Connects to the compositor at `socket` (a WAYLAND_DISPLAY value) and
  // binds its seat and its global of `manager`.
  static std::expected<std::unique_ptr<WaylandSeat>, std::string> connect(const std::string& socket,
                                                                          const wl_interface& manager);
  // The owner destroys the manager (with its own request) before this goes.
  ~WaylandSeat();
  WaylandSeat(const WaylandSeat&) = delete;
  WaylandSeat& operator=(const WaylandSeat&) = delete;

  wl_display* display() const { return display_; }
  wl_seat* seat() const { return seat_; }
  wl_proxy* manager() const { return manager_; }
  // A round trip: the compositor has handled every request sent.
  std::expected<void, std::string> sync();

 private:
  WaylandSeat() = default;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_proxy* manager_ = nullptr;
  const wl_interface* wanted_ = nullptr;
};

}  // namespace tavrin_testing
