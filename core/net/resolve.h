#pragma once
// Name resolution under a deadline (the resolver has no limit of its own),
// shared by the HTTPS and WebSocket clients.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <expected>

#include "core/net/url.h"

namespace tavrin_core::net {

// Fails with asio::error::timed_out when the deadline passes first.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::resolver::results_type, boost::system::error_code>>
resolve_before(const Url& url, std::chrono::steady_clock::time_point deadline);

}  // namespace tavrin_core::net
