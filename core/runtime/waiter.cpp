#include "core/runtime/waiter.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrin_core::runtime::detail {

namespace asio = boost::asio;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Waiter::Impl {
  explicit Impl(asio::any_io_executor executor)
      : channel(executor, 1),
        resume(asio::prefer(std::move(executor), asio::execution::relationship.continuation)) {}
  Channel channel;
  // A wake from a worker resumes the task on that worker once its current
  // handler returns, rather than waking another worker (or the one waiting
  // for I/O) to take it; a wake from any other thread posts it as usual.
  asio::any_io_executor resume;
};

Waiter::Waiter(asio::any_io_executor executor) : impl_(std::make_shared<Impl>(std::move(executor))) {}

Waiter::~Waiter() = default;

void Waiter::wake() { impl_->channel.try_send(boost::system::error_code{}); }

namespace {
[[noreturn]] void throw_cancelled() {
  throw boost::system::system_error(asio::error::operation_aborted, "cancelled while waiting");
}
}  // namespace

asio::awaitable<void> Waiter::wait() {
  auto impl = impl_;
  // Only a wake delivers success; a cancelled receive ends with an error.
  auto [delivered] = co_await impl->channel.async_receive(
      asio::bind_executor(impl->resume, asio::as_tuple(asio::use_awaitable)));
  if (delivered) throw_cancelled();
}

asio::awaitable<bool> Waiter::wait_for(std::chrono::nanoseconds limit) {
  auto impl = impl_;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  timer.async_wait([impl](boost::system::error_code ec) {
    if (!ec) impl->channel.try_send(asio::error::timed_out);
  });
  auto [delivered] = co_await impl->channel.async_receive(
      asio::bind_executor(impl->resume, asio::as_tuple(asio::use_awaitable)));
  timer.cancel();
  if (delivered == asio::error::timed_out) co_return false;
  if (delivered) throw_cancelled();
  co_return true;
}

}  // namespace tavrin_core::runtime::detail
