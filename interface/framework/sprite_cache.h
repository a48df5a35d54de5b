#pragma once
// A small cache of drawn sprites keyed on what they were drawn from (device
// size, sub-pixel phase, colour...): the least recently used one goes once
// the cache is full. Each use may carry a stamp (a time), and those last
// used before a stamp can be let go.

#include <cstddef>
#include <cstdint>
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
  // `stamp` marks this use.
  template <class Draw>
  const Sprite& get(const Key& key, Draw&& draw, std::uint64_t stamp = 0) {
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      it->second->used = stamp;
      return it->second->sprite;
    }
    if (index_.size() >= capacity_) drop_oldest();
    order_.push_front(Entry{key, draw(), stamp});
    index_.emplace(key, order_.begin());
    if (cost_) {
      total_ += cost_(order_.front().sprite);
      while (total_ > limit_ && index_.size() > 1) drop_oldest();
    }
    return order_.front().sprite;
  }

  // Lets go of the sprites last used before `stamp`.
  void drop_used_before(std::uint64_t stamp) {
    while (!order_.empty() && order_.back().used < stamp) drop_oldest();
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
  struct Entry {
    Key key;
    Sprite sprite;
    std::uint64_t used;
  };

  void drop_oldest() {
    if (cost_) total_ -= cost_(order_.back().sprite);
    index_.erase(order_.back().key);
    order_.pop_back();
  }

  std::size_t capacity_;
  std::size_t (*cost_)(const Sprite&) = nullptr;
  std::size_t limit_ = 0;
  std::size_t total_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::map<Key, typename std::list<Entry>::iterator> index_;
};

}  // namespace tavrin::framework
