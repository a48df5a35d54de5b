/*
 * Builds the frame's dispatch nodes during paint and later walks them to route keys and actions.
 * begin_node links a node to the innermost open one through indices, so paint must open and close
 * nodes in nesting order. focus_path turns the focused id into a root-first list of indices, which
 * key listeners and actions then follow in one direction or the other. KeyDispatch keeps the
 * unfinished key sequence and the held Space between presses.
 */
#include "interface/framework/dispatch.h"

#include <algorithm>

#include "interface/framework/window.h"

namespace tavrin::framework {

void DispatchTree::clear() {
  nodes.clear();
  tab_stops.clear();
  focus_handles.clear();
  input_handler.reset();
  input_focus = 0;
  focused_at.reset();
}

std::vector<int> DispatchTree::focus_path(std::optional<std::uint64_t> focused) const {
  std::vector<int> path;
  if (nodes.empty()) return path;
  int at = -1;
  if (focused)
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].focus == focused) {
        at = static_cast<int>(i);
        break;
      }
  // A focused element that is no longer drawn leaves its keys to the nearest
  // of its containers still drawn.
  if (at < 0 && focused && focused_at && focused_at->first == *focused) {
    const std::string& gone = focused_at->second;
    // The longest drawn path that is a whole-segment prefix wins. For "root/list/row", the path
    // "root/list" matches because a '/' follows it, while "root/li" does not, since 's' follows.
    // Starting at 0 keeps nodes with an empty path out, and the root stays the answer when nothing
    // matches.
    std::size_t best = 0;
    at = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::string& p = nodes[i].path;
      if (p.size() > best && gone.starts_with(p) && (gone.size() == p.size() || gone[p.size()] == '/')) {
        best = p.size();
        at = static_cast<int>(i);
      }
    }
  }
  if (at < 0) at = 0;
  // Climbs until the root's parent of -1, so the indices come out innermost first and are reversed
  // afterwards. The window's root must therefore be node 0 with no parent.
  for (int i = at; i >= 0; i = nodes[static_cast<std::size_t>(i)].parent) path.push_back(i);
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<KeyContext> DispatchTree::context_path(const std::vector<int>& path) const {
  std::vector<KeyContext> out;
  for (int i : path)
    if (!nodes[static_cast<std::size_t>(i)].context.empty())
      out.push_back(nodes[static_cast<std::size_t>(i)].context);
  return out;
}

bool DispatchTree::path_contains(const std::vector<int>& path, std::uint64_t focus) const {
  for (int i : path)
    if (nodes[static_cast<std::size_t>(i)].focus == focus) return true;
  return false;
}

// The remembered place answers before the nodes are searched, so an element that is no longer
// drawn can still have a path.
std::optional<std::string> DispatchTree::focused_path(std::optional<std::uint64_t> focused) const {
  if (!focused) return std::nullopt;
  if (focused_at && focused_at->first == *focused) return focused_at->second;
  for (const auto& n : nodes)
    if (n.focus == focused) return n.path;
  return std::nullopt;
}

// Returns a copy of the function, so the caller can run it even if the press replaces the tree.
std::function<void()> DispatchTree::key_press(std::optional<std::uint64_t> focused) const {
  if (!focused) return {};
  for (const auto& n : nodes)
    if (n.focus == focused) return n.key_press;
  return {};
}

std::optional<FocusHandle> DispatchTree::handle(std::optional<std::uint64_t> focused) const {
  if (!focused) return std::nullopt;
  for (const auto& h : focus_handles)
    if (h.id() == *focused) return h;
  return std::nullopt;
}

std::vector<FocusHandle> DispatchTree::tab_stops_within(const FocusHandle& container) const {
  auto inside = [&](std::uint64_t stop) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].focus != stop) continue;
      // Climbs from the stop's own node through its parents until one carries the container's
      // focus id.
      for (int n = static_cast<int>(i); n >= 0; n = nodes[static_cast<std::size_t>(n)].parent)
        if (nodes[static_cast<std::size_t>(n)].focus == container.id()) return true;
    }
    return false;
  };
  std::vector<FocusHandle> out;
  for (const auto& [id, h] : tab_stops)
    if (id != container.id() && inside(id)) out.push_back(h);
  // The stable sort keeps stops with equal tab indices in the order they were painted: indices 1,
  // 0, 0 give the second, the third, then the first.
  std::stable_sort(out.begin(), out.end(), [](const FocusHandle& a, const FocusHandle& b) {
    return a.get_tab_index() < b.get_tab_index();
  });
  return out;
}

void KeyDispatch::begin_node(DispatchTree& tree, const FocusHandle* focus, const KeyContext* context,
                             std::optional<std::uint64_t> focused, std::string path) {
  DispatchNode n;
  n.parent = stack_.empty() ? -1 : stack_.back();
  if (focus && *focus) {
    n.focus = focus->id();
    tree.focus_handles.push_back(*focus);
    if (focus->is_tab_stop()) tree.tab_stops.emplace_back(focus->id(), *focus);
    // The path is copied here before it is moved into the node below; the other way round, an
    // empty path could be remembered.
    if (focused == focus->id()) tree.focused_at = {focus->id(), path};
  }
  if (context) n.context = *context;
  n.path = std::move(path);
  tree.nodes.push_back(std::move(n));
  // The stack holds indices because the node vector may reallocate as it grows, which would break
  // pointers.
  stack_.push_back(static_cast<int>(tree.nodes.size() - 1));
}

bool KeyDispatch::dispatch_action(const Action& action, Window& window) {
  App& app = window.app();
  App::UpdateScope scope(app);
  // Listeners may redraw the window: the tree stays while they run.
  const std::shared_ptr<const DispatchTree> tree = window.dispatch_tree();
  auto path = tree->focus_path(window.focused());
  bool handled = false;
  window.start_propagation();
  const auto& nodes = tree->nodes;
  for (int i : path) {
    // Capture listeners run from the root inwards. One that stops propagation ends the dispatch
    // here, before the bubble listeners.
    for (auto& [name, capture, fn] : nodes[static_cast<std::size_t>(i)].actions)
      if (capture && name == action.name()) {
        fn(action, window, app);
        handled = true;
        if (!window.propagating()) return true;
      }
  }
  // The matching bubble listeners of one node all run before the walk ends, and the global actions
  // are reached when no listener on the path matched.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    for (auto& [name, capture, fn] : nodes[static_cast<std::size_t>(*it)].actions)
      if (!capture && name == action.name()) {
        fn(action, window, app);
        handled = true;
      }
    if (handled) return true;
  }
  return app.dispatch_global_action(action, window);
}

bool KeyDispatch::key_down(const KeyDownEvent& e, Window& window) {
  App& app = window.app();
  if (app.run_interceptors({InterceptedKey::Kind::Down, e.keystroke, e.is_held}, window)) return true;
  // Holding the shared pointer keeps the nodes and their listeners alive if a listener causes a
  // redraw.
  const std::shared_ptr<const DispatchTree> tree = window.dispatch_tree();
  auto path = tree->focus_path(window.focused());
  window.start_propagation();
  const auto& nodes = tree->nodes;
  for (auto it = path.rbegin(); it != path.rend() && window.propagating(); ++it)
    for (auto& f : nodes[static_cast<std::size_t>(*it)].key_down) {
      f(e, window, app);
      if (!window.propagating()) return true;
    }
  // A modifier alone neither ends nor continues a key sequence.
  if (is_modifier_key(e.keystroke.key)) return false;
  if (presses_focused(e.keystroke))
    if (auto press = window.dispatch_tree()->key_press(window.focused())) {
      // Return presses at once; Space when it comes up, as long as the focus stays.
      if (e.keystroke.key == "space")
        space_down_ = window.focused();
      else if (!e.is_held)
        press();
      // A press on the focused element also ends a sequence in progress, so earlier keystrokes
      // cannot join the next one.
      pending_keys_.clear();
      return true;
    }
  std::vector<Keystroke> typed = pending_keys_;
  typed.push_back(e.keystroke);
  auto m = app.keymap().match(typed, window.context_path());
  // When the pending keys plus this one match nothing, the new keystroke is tried alone: after a
  // pending Ctrl+K, an unmatched X still reaches X's own binding.
  if (m.bindings.empty() && typed.size() > 1) {
    typed = {e.keystroke};
    m = app.keymap().match(typed, window.context_path());
  }
  // Cleared before the actions run and filled again below if no action handled the press and a
  // longer binding may still follow.
  pending_keys_.clear();
  for (const auto* b : m.bindings)
    if (window.dispatch_action(*b->action)) return true;
  if (m.pending) {
    pending_keys_ = typed;
    return true;
  }
  if (opens_context_menu(e.keystroke) && window.open_focused_context_menu()) return true;
  const auto& mods = e.keystroke.modifiers;
  // Control and the platform key mark a shortcut, not text. Alt is not excluded, so characters
  // typed with it still go in.
  if (tree->input_handler && !e.keystroke.key_char.empty() && !mods.control && !mods.platform) {
    tree->input_handler->replace_text_in_range(std::nullopt, e.keystroke.key_char);
    return true;
  }
  // Tab and Shift+Tab that nothing bound move the focus along the Tab stops.
  if (e.keystroke.key == "tab" && !mods.control && !mods.alt && !mods.platform && !tree->tab_stops.empty()) {
    mods.shift ? window.focus_prev() : window.focus_next();
    return true;
  }
  return false;
}

void KeyDispatch::key_up(const KeyUpEvent& e, Window& window) {
  App& app = window.app();
  App::UpdateScope scope(app);
  app.run_interceptors({InterceptedKey::Kind::Up, e.keystroke, false}, window);
  if (e.keystroke.key != "space" || !space_down_) return;
  // The exchange forgets the held Space whichever way the comparison goes, so one press down gives
  // at most one press of the element.
  const bool same = std::exchange(space_down_, std::nullopt) == window.focused();
  if (auto press = window.dispatch_tree()->key_press(window.focused()); same && press) press();
}

}  // namespace tavrin::framework
