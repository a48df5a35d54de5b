#pragma once
// A wake-up signal for one waiting task: a signal given while nobody waits is
// kept (at most one) and consumed by the next wait. Thread-safe.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>

namespace tavrin_core::runtime {

namespace detail {
class Waiter;
}

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void notify();
  // True when a signal came (or was kept) before the limit passed.
  boost::asio::awaitable<bool> wait_for(std::chrono::nanoseconds limit);

 private:
  std::mutex mutex_;
  bool stored_ = false;
  std::shared_ptr<detail::Waiter> waiter_;
};

}  // namespace tavrin_core::runtime
