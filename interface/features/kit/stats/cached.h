#pragma once
// A single-entry memo: the value is computed again only for a new key.

#include <memory>
#include <optional>
#include <utility>

namespace tavrin::features::stats {

template <class K, class V>
class Cached {
 public:
  // The stored value when `key` equals the stored key; otherwise compute()
  // replaces the entry (a holder of the old value keeps it alive).
  template <class F>
  std::shared_ptr<const V> get(const K& key, F&& compute) {
    if (entry_ && entry_->first == key) return entry_->second;
    auto value = std::make_shared<const V>(std::forward<F>(compute)());
    entry_.emplace(key, value);
    return value;
  }
  bool empty() const { return !entry_.has_value(); }
  const K* key() const { return entry_ ? &entry_->first : nullptr; }
  std::shared_ptr<const V> value() const { return entry_ ? entry_->second : nullptr; }

 private:
  std::optional<std::pair<K, std::shared_ptr<const V>>> entry_;
};

}  // namespace tavrin::features::stats
