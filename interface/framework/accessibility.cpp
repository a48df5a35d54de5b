/*
 * Collects one frame's accessible nodes and makes them quick to walk. Nodes are pushed and popped
 * as elements nest, the stack of open nodes giving each its parent; finish then builds the child
 * lists and marks what lies behind a modal dialog. Clear comes before the next frame's pushes, and
 * children and places are known only after finish.
 */
#include "interface/framework/accessibility.h"

namespace tavrin::framework {

void AccessibilityTree::clear() {
  nodes_.clear();
  open_.clear();
  seen_under_path_.clear();
  by_key_.clear();
  child_list_.clear();
  first_.clear();
  index_in_parent_.clear();
}

void AccessibilityTree::push(AccessibilityNode node, const std::string& id_path) {
  node.parent = open_.empty() ? -1 : open_.back();
  int& seen = seen_under_path_[id_path];
  // The counter separates nodes drawn under the same path: two under "a" get "a#0" and "a#1".
  node.key = id_path + "#" + std::to_string(seen++);
  const int index = static_cast<int>(nodes_.size());
  by_key_.emplace(node.key, index);
  nodes_.push_back(std::move(node));
  open_.push_back(index);
}

void AccessibilityTree::pop() {
  if (!open_.empty()) open_.pop_back();
}

void AccessibilityTree::finish() {
  // Counting sort by parent keeps each node's children in drawing order.
  const std::size_t slots = nodes_.size() + 1;
  // Slot p + 1 holds the children of p. Parents -1, 0, 0 give first_ = 0, 1, 3, 3, 3: the top
  // level has entry 0, and node 0 has entries 1 and 2.
  first_.assign(slots + 1, 0);
  for (const auto& n : nodes_) ++first_[static_cast<std::size_t>(n.parent + 1) + 1];
  for (std::size_t i = 1; i <= slots; ++i) first_[i] += first_[i - 1];
  child_list_.assign(nodes_.size(), 0);
  index_in_parent_.assign(nodes_.size(), 0);
  std::vector<std::size_t> fill(first_.begin(), first_.end() - 1);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const auto slot = static_cast<std::size_t>(nodes_[i].parent + 1);
    index_in_parent_[i] = static_cast<int>(fill[slot] - first_[slot]);
    child_list_[fill[slot]++] = static_cast<int>(i);
  }
  // Nodes drawn before a modal dialog, other than its ancestors, are behind it.
  for (std::size_t m = nodes_.size(); m-- > 0;) {
    if (!nodes_[m].props.modal) continue;
    // A parent is pushed before its children, so ancestors have smaller indices than m. The search
    // runs backwards and stops at the last modal node, which alone decides.
    std::vector<bool> ancestor(m, false);
    for (int a = nodes_[m].parent; a >= 0; a = nodes_[static_cast<std::size_t>(a)].parent)
      ancestor[static_cast<std::size_t>(a)] = true;
    for (std::size_t i = 0; i < m; ++i)
      if (!ancestor[i]) nodes_[i].behind_modal = true;
    break;
  }
}

std::span<const int> AccessibilityTree::children(int parent) const {
  const auto slot = static_cast<std::size_t>(parent + 1);
  // Before finish has run first_ is empty, and the answer is an empty list.
  if (parent < -1 || slot + 1 >= first_.size()) return {};
  return std::span<const int>(child_list_).subspan(first_[slot], first_[slot + 1] - first_[slot]);
}

int AccessibilityTree::index_in_parent(int index) const {
  return index >= 0 && index < static_cast<int>(index_in_parent_.size())
             ? index_in_parent_[static_cast<std::size_t>(index)]
             : -1;
}

std::optional<int> AccessibilityTree::find(const std::string& key) const {
  if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;
  return std::nullopt;
}

std::optional<int> AccessibilityTree::focused() const {
  std::optional<int> focus;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    // A highlighted node wins even over a focused one found earlier, so the search cannot stop at
    // the first focus.
    if (nodes_[i].props.highlighted) return static_cast<int>(i);
    if (nodes_[i].focused && !focus) focus = static_cast<int>(i);
  }
  return focus;
}

}  // namespace tavrin::framework
