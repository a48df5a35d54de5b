#pragma once
// Receiving from a plain-thread channel inside a task: the task suspends
// until a value arrives or every sender is gone, without holding a worker.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/waiter.h"
#include "core/support/channel.h"

namespace tavrin_core::runtime {

template <class T>
class AsyncReceiver {
 public:
  explicit AsyncReceiver(support::Receiver<T> receiver)
      : receiver_(std::move(receiver)), slot_(std::make_shared<Slot>()) {
    receiver_.set_notify([slot = slot_] { slot->wake(); });
  }

  // A value already waiting, without suspending.
  std::optional<T> try_recv() { return take(); }

  // The next value; nothing once every sender is gone and the queue is empty.
  // Cancelling the awaiting task ends the wait with operation_aborted.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto taken = take()) co_return std::move(*taken);
      if (ended_) co_return std::nullopt;
      auto waiter = std::make_shared<detail::Waiter>(co_await boost::asio::this_coro::executor);
      slot_->set(waiter);
      // A send between the first look and set() woke nobody: look again.
      if (auto taken = take()) {
        slot_->set(nullptr);
        co_return std::move(*taken);
      }
      if (ended_) {
        slot_->set(nullptr);
        co_return std::nullopt;
      }
      co_await waiter->wait();
    }
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<detail::Waiter> waiter;
    void set(std::shared_ptr<detail::Waiter> next) {
      std::lock_guard lock(mutex);
      waiter = std::move(next);
    }
    void wake() {
      std::shared_ptr<detail::Waiter> woken;
      {
        std::lock_guard lock(mutex);
        woken = std::move(waiter);
      }
      if (woken) woken->wake();
    }
  };

  std::optional<T> take() {
    auto received = receiver_.try_recv();
    if (received) return std::move(received.value);
    if (received.status == support::RecvStatus::Disconnected) ended_ = true;
    return std::nullopt;
  }

  support::Receiver<T> receiver_;
  std::shared_ptr<Slot> slot_;
  bool ended_ = false;
};

}  // namespace tavrin_core::runtime
