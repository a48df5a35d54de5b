#pragma once

// The accessible tree of one frame: what the elements tell assistive
// technology about themselves. Children are listed per node when the frame
// ends, so walking the tree never scans it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "interface/framework/element.h"

namespace tavrin::framework {

struct AccessibilityNode {
  AccessibilityProps props;
  Bounds bounds;
  int parent = -1;
  bool focused = false;
  bool focusable = false;
  // Wholly outside the clip it is drawn in (scrolled out of its list).
  bool clipped = false;
  // Drawn under a modal dialog that came later in the frame.
  bool behind_modal = false;
  // The same while the element is drawn in consecutive frames: its id path
  // and its place among the nodes drawn under that path.
  std::string key{};
  // What assistive technology's "press" and "focus" do; empty when the
  // element has no click or takes no focus.
  std::function<void()> press{};
  std::function<void()> focus{};
};

class AccessibilityTree {
 public:
  void clear();
  // Opens a node under the open one; `id_path` is the element's id path.
  void push(AccessibilityNode node, const std::string& id_path);
  void pop();
  // The innermost open node, to which a text drawn inside it belongs.
  AccessibilityNode* open_node() {
    return open_.empty() ? nullptr : &nodes_[static_cast<std::size_t>(open_.back())];
  }
  // Lists the children of every node and marks what a modal dialog hides;
  // call once the frame's nodes are in.
  void finish();

  const std::vector<AccessibilityNode>& nodes() const { return nodes_; }
  const AccessibilityNode* node(int index) const {
    return index >= 0 && index < static_cast<int>(nodes_.size()) ? &nodes_[static_cast<std::size_t>(index)]
                                                                 : nullptr;
  }
  // Children in drawing order; -1 gives the nodes at the top.
  std::span<const int> children(int parent) const;
  // Where the node is among its parent's children.
  int index_in_parent(int index) const;
  std::optional<int> find(const std::string& key) const;
  // The node that has the keyboard focus, if one does; a highlighted row of
  // a menu or picker stands for the focus while it is highlighted.
  std::optional<int> focused() const;

 private:
  std::vector<AccessibilityNode> nodes_;
  std::vector<int> open_;
  std::unordered_map<std::string, int> seen_under_path_;
  std::unordered_map<std::string, int> by_key_;
  std::vector<int> child_list_;     // children of node i at [first_[i+1], first_[i+2])
  std::vector<std::size_t> first_;  // slot 0 is the top level
  std::vector<int> index_in_parent_;
};

}  // namespace tavrin::framework
