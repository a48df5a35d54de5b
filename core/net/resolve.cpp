/*
 * Resolves a host and connects to it under one absolute deadline. The lookup runs either through a
 * replaceable function on a thread of its own or through the system resolver, and races a timer
 * set to the deadline. Both paths end in Race::finish, which stores the result and cancels the
 * timer to wake the waiting coroutine. The race is shared, so a lookup that ends late still has
 * somewhere to put its result.
 */
#include "core/net/resolve.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavrin_core::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using Found = std::expected<tcp::resolver::results_type, error_code>;

// The lookup against the deadline; touched only on the caller's executor.
struct Race {
  Race(asio::any_io_executor executor, std::chrono::steady_clock::time_point deadline)
      : timer(std::move(executor), deadline) {}
  asio::steady_timer timer;
  std::optional<Found> found;

  void finish(Found result) {
    if (!found) found = std::move(result);
    timer.cancel();
  }
};

std::mutex lookup_mutex;
NameLookup replaced_lookup;

// Returns a copy, so the blocking lookup runs without the lock and a later replacement does not
// affect it.
NameLookup current_lookup() {
  std::lock_guard lock(lookup_mutex);
  return replaced_lookup;
}

}  // namespace

void set_name_lookup(NameLookup lookup) {
  std::lock_guard lock(lookup_mutex);
  replaced_lookup = std::move(lookup);
}

asio::awaitable<Found> resolve_before(const Url& url, std::chrono::steady_clock::time_point deadline) {
  auto lookup = current_lookup();
  auto executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(executor, deadline);
  auto port = std::to_string(url.port);
  std::shared_ptr<tcp::resolver> resolver;
  if (lookup) {
    // The lookup blocks; it runs on a thread of its own that nobody waits for.
    std::thread([race, executor, lookup, host = url.host, number = url.port, port] {
      // Stays the result when the lookup gives nothing or none of its texts parses as an address.
      Found result = std::unexpected(error_code(asio::error::host_not_found));
      if (auto addresses = lookup(host)) {
        std::vector<tcp::endpoint> endpoints;
        for (const auto& text : *addresses) {
          error_code invalid;
          auto address = asio::ip::make_address(text, invalid);
          if (!invalid) endpoints.emplace_back(address, number);
        }
        if (!endpoints.empty())
          result = tcp::resolver::results_type::create(endpoints.begin(), endpoints.end(), host, port);
      }
      asio::post(executor, [race, result = std::move(result)]() mutable { race->finish(std::move(result)); });
    }).detach();
  } else {
    // Cancelling the system's resolver does not stop a lookup under way, so
    // the deadline does not wait for it.
    resolver = std::make_shared<tcp::resolver>(executor);
    resolver->async_resolve(url.host, port,
                            [race, resolver](error_code ec, tcp::resolver::results_type results) {
                              race->finish(ec ? Found(std::unexpected(ec)) : Found(std::move(results)));
                            });
  }
  // Ends on the deadline or on the cancel in finish. The wait's own error is not needed, as found
  // tells which came first.
  co_await race->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (race->found) co_return std::move(*race->found);
  if (resolver) resolver->cancel();
  co_return std::unexpected(error_code(asio::error::timed_out));
}

asio::awaitable<std::expected<void, std::string>> connect_tcp_before(
    boost::beast::tcp_stream& stream, const Url& url, std::chrono::steady_clock::time_point deadline) {
  auto endpoints = co_await resolve_before(url, deadline);
  if (!endpoints)
    co_return std::unexpected("could not resolve " + url.host + ": " + endpoints.error().message());
  // The same deadline again: if resolving took 10 s of 15 s, all connection attempts together have
  // 5 s.
  stream.expires_at(deadline);
  auto [connect_error, endpoint] =
      co_await stream.async_connect(*endpoints, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (connect_error)
    co_return std::unexpected("could not connect to " + url.host_header() + ": " + connect_error.message());
  error_code ignored;
  // Small writes then go out without waiting for earlier ones to be acknowledged. The connection
  // works without the option, so a failure to set it is ignored.
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return std::expected<void, std::string>{};
}

}  // namespace tavrin_core::net
