#pragma once
// The listening half shared by the loopback test servers: a socket bound to
// a loopback address on a free port, an io_context on its own thread, and a
// coroutine started for each accepted connection (unless stalled).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin_testing {

class LoopbackAcceptor {
 public:
  using Serve = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

  // Port 0 takes a free one.
  LoopbackAcceptor(const std::string& bind_address, Serve serve, uint16_t port = 0);
  // Stops the thread; connections still open are dropped.
  ~LoopbackAcceptor();
  // Stops the thread but keeps the io_context, so objects bound to it can
  // still be destroyed safely.
  void stop();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  boost::asio::io_context& io() { return io_; }
  uint16_t port() const { return port_; }
  // Accept connections and hold them without ever reading or answering.
  void stall(bool stall);
  std::size_t accepted() const;

 private:
  boost::asio::awaitable<void> accept_loop();

  Serve serve_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  bool stall_ = false;
  std::size_t accepted_ = 0;
  std::vector<boost::asio::ip::tcp::socket> held_;
  std::thread thread_;
};

}  // namespace tavrin_testing
