#pragma once
// Core::spawn and Core::run_blocking: work on the core's runtime.

#include <memory>
#include <utility>

#include "core/app/core.h"
#include "core/runtime/runtime.h"

namespace tavrin_core::app {

template <class Task>
auto Core::spawn(Task task) {
  return runtime_->spawn(std::move(task));
}

template <class Work>
boost::asio::awaitable<Core::BlockingResult<Work>> Core::run_blocking(Work work) {
  // Named before the co_await: g++ 12 mishandles temporaries there.
  auto job = [self = shared_from_this(), work = std::move(work)]() mutable { return work(self); };
  auto running = runtime_->run_blocking(std::move(job));
  auto joined = co_await std::move(running);
  if (!joined) co_return std::unexpected(CommandError(joined.error().display()));
  if constexpr (std::is_void_v<typename BlockingResult<Work>::value_type>) {
    co_return BlockingResult<Work>{};
  } else {
    co_return std::move(*joined);
  }
}

}  // namespace tavrin_core::app
