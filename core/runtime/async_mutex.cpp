#include "core/runtime/async_mutex.h"

#include <boost/asio/this_coro.hpp>
#include <deque>
#include <mutex>

#include "core/runtime/waiter.h"

namespace tavrin_core::runtime {

struct AsyncMutex::State {
  struct Entry {
    explicit Entry(boost::asio::any_io_executor executor) : waiter(std::move(executor)) {}
    detail::Waiter waiter;
    bool granted = false;  // guarded by `mutex`
  };

  std::mutex mutex;
  bool locked = false;
  std::deque<std::shared_ptr<Entry>> queue;

  // Hands the mutex to the next waiter, or frees it. Called with `mutex` held.
  void pass_on() {
    if (queue.empty()) {
      locked = false;
      return;
    }
    auto next = std::move(queue.front());
    queue.pop_front();
    next->granted = true;
    next->waiter.wake();
  }
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    Guard old(std::move(*this));
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->pass_on();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto state = state_;
  std::shared_ptr<State::Entry> entry;
  {
    std::lock_guard lock(state->mutex);
    if (!state->locked) {
      state->locked = true;
      co_return Guard(state);
    }
  }
  entry = std::make_shared<State::Entry>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(state->mutex);
    if (!state->locked) {
      state->locked = true;
      co_return Guard(state);
    }
    state->queue.push_back(entry);
  }
  // A wait that ends without the mutex (cancelled, or its task destroyed
  // unresumed when the runtime stops) leaves the queue, so nobody wakes a
  // waiter that is gone; one handed the mutex just then hands it on.
  struct Leave {
    std::shared_ptr<State> state;
    std::shared_ptr<State::Entry> entry;
    bool armed = true;
    ~Leave() {
      if (!armed) return;
      std::lock_guard lock(state->mutex);
      if (entry->granted) {
        state->pass_on();
      } else {
        std::erase(state->queue, entry);
      }
    }
  } leave{state, entry};
  co_await entry->waiter.wait();
  leave.armed = false;
  co_return Guard(state);
}

}  // namespace tavrin_core::runtime
