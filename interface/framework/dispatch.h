#pragma once

// Key and action dispatch: each frame's tree of dispatch nodes (focus
// handles, key contexts, key and action listeners) and the path of a key
// press through it.
//
// How a key press travels. The platform window (a Qt top-level, or the
// layer surface's Wayland keyboard) turns the press into a KeyDownEvent and
// hands it to Window::dispatch_key_down, which passes it to KeyDispatch:
//  1. The application's key interceptors see it first and may take it.
//  2. The key-down listeners on the focus path (the dispatch nodes from the
//     root to the focused element) hear it, innermost first, until one
//     stops propagation. A modifier key alone goes no further.
//  3. Return and Space press the focused element (Space when it comes up).
//  4. The keystroke, after those still pending, is matched in the keymap
//     against the key contexts of the focus path. Each matched binding's
//     action is dispatched until one is handled: capture listeners from the
//     root down to the focus, then bubble listeners from the focus up to the
//     root, then the application's global actions. A keystroke that begins
//     a longer binding stays pending for the next press.
//  5. Unhandled, Shift+F10 or the Menu key opens the focused element's
//     context menu, a press that types text goes to the focused input, and
//     Tab or Shift+Tab moves the focus along the Tab stops.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/framework/input.h"
#include "interface/framework/keymap.h"

namespace tavrin::framework {

class InputHandler;
class Window;

// An element drawn with a focus handle, a key context or key listeners.
struct DispatchNode {
  int parent = -1;
  std::optional<std::uint64_t> focus;
  KeyContext context;
  std::vector<std::tuple<std::string, bool, ActionListener>> actions;
  std::vector<KeyDownListener> key_down;
  std::function<void()> key_press;
  // The element path the node was drawn at.
  std::string path;
};

// The dispatch nodes one frame drew (parents before their children, the
// window's root first), its focusable elements and the focused input.
struct DispatchTree {
  std::vector<DispatchNode> nodes;
  std::vector<std::pair<std::uint64_t, FocusHandle>> tab_stops;
  std::vector<FocusHandle> focus_handles;
  std::shared_ptr<InputHandler> input_handler;
  // The focus id the input handler was drawn for (0: none).
  std::uint64_t input_focus = 0;
  // The focused element's focus id and element path, when drawn.
  std::optional<std::pair<std::uint64_t, std::string>> focused_at;

  void clear();
  // The node indices from the root to the focused node. A focused element
  // no longer drawn leaves its keys to its nearest container still drawn;
  // with nothing focused the path is the root alone.
  std::vector<int> focus_path(std::optional<std::uint64_t> focused) const;
  // The key contexts along a path, outermost first.
  std::vector<KeyContext> context_path(const std::vector<int>& path) const;
  // Whether a node of the path has the focus id.
  bool path_contains(const std::vector<int>& path, std::uint64_t focus) const;
  // The element path the focused element was drawn at, if it was.
  std::optional<std::string> focused_path(std::optional<std::uint64_t> focused) const;
  // The key press of the focused element, if it has one.
  std::function<void()> key_press(std::optional<std::uint64_t> focused) const;
  std::optional<FocusHandle> handle(std::optional<std::uint64_t> focused) const;
  // The Tab stops inside `container`'s element, in Tab order.
  std::vector<FocusHandle> tab_stops_within(const FocusHandle& container) const;
};

// A window's key dispatch: the stack of open nodes while a frame paints,
// and between presses the pending keystrokes and the held Space.
class KeyDispatch {
 public:
  // Building the next frame's tree (during paint).
  void begin_frame() { stack_.clear(); }
  void begin_node(DispatchTree& tree, const FocusHandle* focus, const KeyContext* context,
                  std::optional<std::uint64_t> focused, std::string path);
  void end_node() { stack_.pop_back(); }
  // The innermost open node.
  DispatchNode& current(DispatchTree& tree) const {
    return tree.nodes[static_cast<std::size_t>(stack_.back())];
  }
  std::optional<int> current_index() const {
    return stack_.empty() ? std::nullopt : std::optional<int>(stack_.back());
  }
  // Paints a deferred element under the node it was deferred at.
  void swap_stack(std::vector<int>& stack) { std::swap(stack_, stack); }

  // The press travels as this header says; true when something handled it.
  bool key_down(const KeyDownEvent& e, Window& window);
  void key_up(const KeyUpEvent& e, Window& window);
  // Capture listeners root to focus, bubble listeners focus to root, then
  // the application's global actions.
  bool dispatch_action(const Action& action, Window& window);
  // The focus moved: a held Space no longer presses.
  void focus_moved() { space_down_.reset(); }

 private:
  std::vector<int> stack_;
  // The element Space went down on: it is pressed when Space comes up.
  std::optional<std::uint64_t> space_down_;
  std::vector<Keystroke> pending_keys_;
};

}  // namespace tavrin::framework
