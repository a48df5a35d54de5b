#pragma once
// A remote step run under a fixed time limit: the step's error becomes a
// Failure (through `to_failure`, found by argument-dependent lookup), and
// reaching the limit first stops the step and gives Failure::TimedOut.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <expected>

#include "core/failure.h"
#include "core/runtime/runtime.h"

namespace tavrin_core::runtime {

namespace detail {
template <class T>
struct CancelUnlessReleased {
  const JoinHandle<T>& handle;
  bool armed = true;
  ~CancelUnlessReleased() {
    if (armed) handle.cancel();
  }
};
}  // namespace detail

// The timer starts when the result is first awaited.
template <class T, class E>
asio::awaitable<std::expected<T, Failure>> within(std::chrono::nanoseconds limit,
                                                  asio::awaitable<std::expected<T, E>> step) {
  using tavrin_core::to_failure;
  auto handle = spawn_on(co_await asio::this_coro::executor, std::move(step));
  detail::CancelUnlessReleased<std::expected<T, E>> guard{handle};
  auto outcome = co_await handle.outcome().wait_for(limit);
  if (!outcome) {
    // Stop the step and let it unwind before answering, so nothing it uses
    // is released under it.
    handle.cancel();
    co_await handle.join();
    guard.armed = false;
    co_return std::unexpected(Failure::timed_out(limit));
  }
  guard.armed = false;
  if (!*outcome) co_return std::unexpected(Failure::other(outcome->error().display()));
  auto& result = **outcome;
  if (!result) co_return std::unexpected(to_failure(result.error()));
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<T, Failure>{};
  } else {
    co_return std::expected<T, Failure>(std::move(*result));
  }
}

}  // namespace tavrin_core::runtime
