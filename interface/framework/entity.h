#pragma once

// Entities: state owned by the application and shared through handles,
// with observers, typed events and subscriptions that end when dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace tavrin::framework {

class App;
class Window;

// Ends a subscription or observation when dropped.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  ~Subscription() { reset(); }
  void reset() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  // Keeps the subscription for the life of the entity it watches.
  void detach() { cancel_ = nullptr; }

 private:
  std::function<void()> cancel_;
};

using EntityId = std::uint64_t;

struct EntitySlotBase {
  virtual ~EntitySlotBase() = default;
  EntityId id = 0;
  struct Observer {
    std::uint64_t key;
    std::function<void(App&)> fn;
  };
  struct Subscriber {
    std::uint64_t key;
    std::type_index event;
    std::function<void(App&, const void*)> fn;
  };
  std::vector<Observer> observers;
  std::vector<Subscriber> subscribers;
  std::uint64_t next_key = 1;
};

template <class T>
struct EntitySlot final : EntitySlotBase {
  template <class... A>
  explicit EntitySlot(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
};

template <class T>
class WeakEntity;
template <class T>
class Context;

// A shared handle to state that lives on the interface thread.
template <class T>
class Entity {
 public:
  Entity() = default;
  explicit Entity(std::shared_ptr<EntitySlot<T>> slot) : slot_(std::move(slot)) {}

  EntityId id() const { return slot_ ? slot_->id : 0; }
  explicit operator bool() const { return bool(slot_); }
  const T& read(const App&) const { return slot_->value; }
  // Runs fn(T&, Context<T>&); notifications and events it causes are
  // delivered once the outermost update has ended.
  template <class F>
  decltype(auto) update(App& app, F&& fn) const;
  WeakEntity<T> downgrade() const;
  std::shared_ptr<EntitySlot<T>> slot() const { return slot_; }
  friend bool operator==(const Entity& a, const Entity& b) { return a.slot_ == b.slot_; }

 private:
  std::shared_ptr<EntitySlot<T>> slot_;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(std::weak_ptr<EntitySlot<T>> w) : slot_(std::move(w)) {}
  Entity<T> upgrade() const { return Entity<T>(slot_.lock()); }
  template <class F>
  bool update(App& app, F&& fn) const {
    auto e = upgrade();
    if (!e) return false;
    e.update(app, std::forward<F>(fn));
    return true;
  }

 private:
  std::weak_ptr<EntitySlot<T>> slot_;
};

template <class T>
WeakEntity<T> Entity<T>::downgrade() const {
  return WeakEntity<T>(slot_);
}

}  // namespace tavrin::framework
