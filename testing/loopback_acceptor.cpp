/*
 * Opens, binds and listens on the caller's thread, then accepts connections in a coroutine on one
 * private thread. Each accepted socket is counted, then either passed to the serve coroutine or
 * parked while stalling is on. Those coroutines share one io_context, and the mutex covers the
 * stall flag and the counter, which other threads use.
 */
#include "testing/loopback_acceptor.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrin_testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

LoopbackAcceptor::LoopbackAcceptor(const std::string& bind_address, Serve serve, uint16_t port)
    : serve_(std::move(serve)) {
  tcp::endpoint endpoint(asio::ip::make_address(bind_address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Port 0 lets the system choose at bind, so the real number is read back from the socket.
  port_ = acceptor_.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when it finds no work.
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

LoopbackAcceptor::~LoopbackAcceptor() { stop(); }

void LoopbackAcceptor::stop() {
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

// Applies to connections accepted from now on; sockets already held stay held after stall(false).
void LoopbackAcceptor::stall(bool stall) {
  std::lock_guard lock(mutex_);
  stall_ = stall;
}

std::size_t LoopbackAcceptor::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

asio::awaitable<void> LoopbackAcceptor::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    // As web servers do: replies go out as written.
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    {
      std::lock_guard lock(mutex_);
      ++accepted_;
      if (stall_) {
        // Keeping the socket keeps the connection open; dropped here, it would close and the
        // client would see a disconnect instead of silence.
        held_.push_back(std::move(socket));
        continue;
      }
    }
    asio::co_spawn(io_, serve_(std::move(socket)), asio::detached);
  }
}

}  // namespace tavrin_testing
