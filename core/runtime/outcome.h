#pragma once
// A one-time outcome that any number of tasks (and plain threads) can await.
// Copies of an Outcome share one value; the first `set` wins. A waiter that
// gives up (its limit passed or its task was cancelled) leaves the producer
// alone.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime/waiter.h"

namespace tavrin_core::runtime {

template <class T>
class Outcome {
 public:
  Outcome() : state_(std::make_shared<State>()) {}

  // Stores the value and wakes every waiter; false when a value was set before.
  bool set(T value) const {
    std::vector<std::shared_ptr<detail::Waiter>> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value) return false;
      state_->value.emplace(std::move(value));
      waiters.swap(state_->waiters);
    }
    state_->ready.notify_all();
    for (auto& waiter : waiters) waiter->wake();
    return true;
  }

  bool is_set() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }

  std::optional<T> try_get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A copy of the value once it is set. The wait keeps the shared value
  // alive, so the Outcome it was called on may go away meanwhile.
  boost::asio::awaitable<T> wait() const { return wait_value(state_); }

  // Nothing when the limit passes first.
  boost::asio::awaitable<std::optional<T>> wait_for(std::chrono::nanoseconds limit) const {
    return wait_state(state_, limit);
  }

  // For plain threads; never call it on a runtime worker.
  T wait_blocking() const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->value.has_value(); });
    return *state_->value;
  }

  std::optional<T> wait_blocking_for(std::chrono::nanoseconds limit) const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, limit, [&] { return state_->value.has_value(); });
    return state_->value;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    std::vector<std::shared_ptr<detail::Waiter>> waiters;
  };

  static std::optional<T> value_of(const std::shared_ptr<State>& state) {
    std::lock_guard lock(state->mutex);
    return state->value;
  }

  static boost::asio::awaitable<T> wait_value(std::shared_ptr<State> state) {
    auto value = co_await wait_state(state, std::nullopt);
    co_return std::move(*value);
  }

  static boost::asio::awaitable<std::optional<T>> wait_state(std::shared_ptr<State> state,
                                                             std::optional<std::chrono::nanoseconds> limit) {
    if (auto value = value_of(state)) co_return value;
    auto waiter = std::make_shared<detail::Waiter>(co_await boost::asio::this_coro::executor);
    {
      std::lock_guard lock(state->mutex);
      if (state->value) co_return state->value;
      state->waiters.push_back(waiter);
    }
    // A waiter that gives up, is cancelled or is destroyed unresumed (its
    // task torn down when the runtime stops) leaves the list, so `set`
    // never wakes a waiter that is gone.
    struct Forget {
      const std::shared_ptr<State>& state;
      const std::shared_ptr<detail::Waiter>& waiter;
      ~Forget() { forget(state, waiter); }
    } leave{state, waiter};
    if (limit) {
      (void)co_await waiter->wait_for(*limit);
    } else {
      co_await waiter->wait();
    }
    co_return value_of(state);
  }

  static void forget(const std::shared_ptr<State>& state, const std::shared_ptr<detail::Waiter>& waiter) {
    std::lock_guard lock(state->mutex);
    std::erase(state->waiters, waiter);
  }

  std::shared_ptr<State> state_;
};

}  // namespace tavrin_core::runtime
