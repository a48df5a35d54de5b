#pragma once
// A remote step run under a fixed time limit: the step's error becomes a
// Failure (through `to_failure`, found by argument-dependent lookup), and
// reaching the limit first gives Failure::TimedOut at once. The step is
// cancelled then and unwinds in its own task, so whatever it uses must be
// owned by the step (a shared handle), not borrowed from the caller.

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
    // A step that cannot stop at once (a name lookup, say) does not hold
    // the answer back.
    handle.cancel();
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
