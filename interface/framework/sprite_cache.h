#pragma once
// A small cache of drawn sprites keyed on what they were drawn from (device
// size, sub-pixel phase, colour...): the least recently used one goes once
// the cache is full.

#include <cstddef>
#include <list>
#include <map>
#include <utility>

namespace tavrin::framework {

template <class Key, class Sprite>
class SpriteCache {
 public:
  explicit SpriteCache(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // The sprite for `key`, drawn by `draw()` when it is not held.
  template <class Draw>
  const Sprite& get(const Key& key, Draw&& draw) {
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, draw());
    index_.emplace(key, order_.begin());
    return order_.front().second;
  }

  std::size_t size() const { return index_.size(); }
  std::size_t capacity() const { return capacity_; }
  bool holds(const Key& key) const { return index_.count(key) != 0; }
  void clear() {
    index_.clear();
    order_.clear();
  }

 private:
  std::size_t capacity_;
  std::list<std::pair<Key, Sprite>> order_;  // most recently used first
  std::map<Key, typename std::list<std::pair<Key, Sprite>>::iterator> index_;
};

}  // namespace tavrin::framework
