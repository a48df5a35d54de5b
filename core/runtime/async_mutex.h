#pragma once
// A mutex for tasks: waiting for it suspends the task instead of blocking a
// worker, and it may be held across waits. Waiters are served in order; a
// cancelled waiter leaves the queue.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace tavrin_core::runtime {

class AsyncMutex {
  struct State;

 public:
  // Holds the mutex until destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<State> state_;
};

// A value reached only while its async mutex is held.
template <class T>
class AsyncLocked {
 public:
  class Access {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    friend class AsyncLocked;
    Access(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    AsyncMutex::Guard guard_;
    T* value_;
  };

  template <class... Args>
  explicit AsyncLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

  boost::asio::awaitable<Access> lock() { co_return Access(co_await mutex_.lock(), &value_); }
  std::optional<Access> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Access(std::move(*guard), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace tavrin_core::runtime
