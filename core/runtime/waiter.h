#pragma once
// One suspended task waiting to be woken from any thread. The building block
// of the runtime's outcome and mutex; its waits end when the task is
// cancelled.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace tavrin_core::runtime::detail {

class Waiter {
 public:
  explicit Waiter(boost::asio::any_io_executor executor);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Thread-safe; a wake before the wait is kept, later wakes are ignored.
  void wake();
  // Throws system_error(operation_aborted) when the waiting task is cancelled.
  boost::asio::awaitable<void> wait();
  // False when the limit passed first.
  boost::asio::awaitable<bool> wait_for(std::chrono::nanoseconds limit);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavrin_core::runtime::detail
