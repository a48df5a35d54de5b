#include "core/net/resolve.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace tavrin_core::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

asio::awaitable<std::expected<tcp::resolver::results_type, error_code>> resolve_before(
    const Url& url, std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto resolver = std::make_shared<tcp::resolver>(executor);
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(executor, deadline);
  timer.async_wait([resolver, expired](error_code ec) {
    if (ec) return;
    *expired = true;
    resolver->cancel();
  });
  auto port = std::to_string(url.port);
  auto [ec, results] = co_await resolver->async_resolve(url.host, port, asio::as_tuple(asio::use_awaitable));
  timer.cancel();
  if (*expired) co_return std::unexpected(error_code(asio::error::timed_out));
  if (ec) co_return std::unexpected(ec);
  co_return results;
}

}  // namespace tavrin_core::net
