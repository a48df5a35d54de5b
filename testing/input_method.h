#pragma once
// An input method of our own on a wlroots compositor: its own Wayland
// connection and a zwp_input_method_v2 on the seat. It hears which text
// input is active and what text surrounds its caret, and composes into it
// as a real input method does: a preedit string, then a commit.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "testing/wayland_seat.h"

struct zwp_input_method_manager_v2;
struct zwp_input_method_v2;

namespace tavrin_testing {

class InputMethod {
 public:
  // Connects to the compositor at `socket` (a WAYLAND_DISPLAY value).
  static std::expected<std::unique_ptr<InputMethod>, std::string> connect(const std::string& socket);
  ~InputMethod();
  InputMethod(const InputMethod&) = delete;
  InputMethod& operator=(const InputMethod&) = delete;

  // What the compositor told by its last `done`.
  struct Told {
    bool active = false;
    std::string surrounding;
    std::uint32_t cursor = 0, anchor = 0;
    // `done` events so far.
    std::uint32_t serial = 0;
  };
  // Reads and handles what the compositor has sent, without waiting.
  const Told& read();
  bool unavailable() const { return unavailable_; }

  // One composition step, applied together: the text around the caret to
  // delete (bytes), the text to commit, and the new preedit with its caret.
  struct Step {
    std::uint32_t delete_before = 0, delete_after = 0;
    std::string commit = {};
    std::string preedit = {};
    std::int32_t preedit_cursor = 0;
  };
  std::expected<void, std::string> send(const Step& step);

 private:
  InputMethod() = default;
  std::expected<void, std::string> sync() { return wayland_->sync(); }
  friend struct InputMethodEvents;
  std::unique_ptr<WaylandSeat> wayland_;
  zwp_input_method_manager_v2* manager_ = nullptr;
  zwp_input_method_v2* method_ = nullptr;
  Told pending_, told_;
  bool unavailable_ = false;
};

}  // namespace tavrin_testing
