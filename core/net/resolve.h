#pragma once
// Name resolution and connecting under a deadline (the resolver has no
// limit of its own), shared by the HTTPS and WebSocket clients.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/net/url.h"

namespace tavrin_core::net {

// A blocking name lookup in place of the system's resolver, for tests: the
// addresses of a host, or nothing. It must return before the runtime stops.
using NameLookup = std::function<std::optional<std::vector<std::string>>(const std::string& host)>;
// Empty: the system's resolver again.
void set_name_lookup(NameLookup lookup);

// Fails with asio::error::timed_out when the deadline passes first; it then
// returns at once, whatever the lookup still does.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::resolver::results_type, boost::system::error_code>>
resolve_before(const Url& url, std::chrono::steady_clock::time_point deadline);

// Resolves the URL's host and connects `stream` to it by `deadline`, which
// stays its expiry. Each write goes out at once: a request or message sent
// in several writes does not wait for the peer's delayed acknowledgement
// (40 ms) of the one before. The failure names the host.
boost::asio::awaitable<std::expected<void, std::string>> connect_tcp_before(
    boost::beast::tcp_stream& stream, const Url& url, std::chrono::steady_clock::time_point deadline);

}  // namespace tavrin_core::net
