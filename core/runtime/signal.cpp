#include "core/runtime/signal.h"

#include <boost/asio/this_coro.hpp>

#include "core/runtime/waiter.h"

namespace tavrin_core::runtime {

void Signal::notify() {
  std::shared_ptr<detail::Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    stored_ = true;
    waiter = waiter_;
  }
  if (waiter) waiter->wake();
}

boost::asio::awaitable<bool> Signal::wait_for(std::chrono::nanoseconds limit) {
  auto waiter = std::make_shared<detail::Waiter>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (stored_) {
      stored_ = false;
      co_return true;
    }
    waiter_ = waiter;
  }
  struct Leave {
    Signal& signal;
    ~Leave() {
      std::lock_guard lock(signal.mutex_);
      signal.waiter_.reset();
    }
  } leave{*this};
  (void)co_await waiter->wait_for(limit);
  // A signal that lands just after the limit still counts: it is consumed
  // here rather than lost.
  std::lock_guard lock(mutex_);
  bool signalled = stored_;
  stored_ = false;
  co_return signalled;
}

}  // namespace tavrin_core::runtime
