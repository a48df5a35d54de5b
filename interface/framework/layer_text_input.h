#pragma once

// The input method of the layer surfaces: a text-input-v3 object on their
// Wayland connection, fed from and into the focused window's input handler.
// Inside the framework only.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct wl_seat;
struct wl_surface;
struct zwp_text_input_manager_v3;
struct zwp_text_input_v3;

namespace tavrin::framework {

class Window;

class LayerTextInput {
 public:
  // `window_of` names the window of one of the connection's surfaces.
  LayerTextInput(zwp_text_input_manager_v3* manager, wl_seat* seat,
                 std::function<Window*(wl_surface*)> window_of);
  ~LayerTextInput();
  LayerTextInput(const LayerTextInput&) = delete;
  LayerTextInput& operator=(const LayerTextInput&) = delete;

  // The focused window's text field, its text or its caret changed; tells
  // the compositor what changed.
  void update();
  // The window goes: nothing more reaches it.
  void forget(Window& window);

 private:
  struct State {
    std::string surrounding;
    int cursor = 0, anchor = 0;
    std::optional<std::array<int, 4>> caret;
    bool operator==(const State&) const = default;
  };
  struct Pending {
    std::string preedit;
    int preedit_cursor = -1;
    std::string commit;
    std::uint32_t delete_before = 0, delete_after = 0;
  };
  void enter(wl_surface* surface);
  void leave();
  void done();
  // Disabled, with nothing told kept: an enable tells everything again.
  void disable();
  std::optional<State> state_of(Window& window) const;

  zwp_text_input_v3* input_ = nullptr;
  std::function<Window*(wl_surface*)> window_of_;
  Window* focused_ = nullptr;
  bool enabled_ = false;
  std::optional<State> sent_;
  Pending pending_;
  bool by_input_method_ = false;

  friend struct LayerTextInputEvents;
};

}  // namespace tavrin::framework
