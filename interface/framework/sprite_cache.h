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
  // Also at most `limit` of what `cost` counts (bytes) in all; the newest
  // sprite stays even when it alone is over.
  SpriteCache(std::size_t capacity, std::size_t (*cost)(const Sprite&), std::size_t limit)
      : capacity_(capacity < 1 ? 1 : capacity), cost_(cost), limit_(limit) {}
  void set_limit(std::size_t limit) { limit_ = limit; }

  // The sprite for `key`, drawn by `draw()` when it is not held.
  template <class Draw>
  const Sprite& get(const Key& key, Draw&& draw) {
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    if (index_.size() >= capacity_) drop_oldest();
    order_.emplace_front(key, draw());
    index_.emplace(key, order_.begin());
    if (cost_) {
      total_ += cost_(order_.front().second);
      while (total_ > limit_ && index_.size() > 1) drop_oldest();
    }
    return order_.front().second;
  }

  std::size_t size() const { return index_.size(); }
  std::size_t capacity() const { return capacity_; }
  bool holds(const Key& key) const { return index_.count(key) != 0; }
  void clear() {
    index_.clear();
    order_.clear();
    total_ = 0;
  }

 private:
  void drop_oldest() {
    if (cost_) total_ -= cost_(order_.back().second);
    index_.erase(order_.back().first);
    order_.pop_back();
  }

  std::size_t capacity_;
  std::size_t (*cost_)(const Sprite&) = nullptr;
  std::size_t limit_ = 0;
  std::size_t total_ = 0;
  std::list<std::pair<Key, Sprite>> order_;  // most recently used first
  std::map<Key, typename std::list<std::pair<Key, Sprite>>::iterator> index_;
};

}  // namespace tavrin::framework
