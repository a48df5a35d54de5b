#pragma once
// A stream layer that can hold its writes back: while corked, a write is
// copied and completes at once, and `uncork` hands over everything held so
// that it goes out in one write of the layer below (one TLS record set, one
// send). Reads pass through.

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <utility>

namespace tavrin_core::net {

template <class Next>
class Corked {
 public:
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit Corked(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  void cork() { corked_ = true; }
  // What was written while corked, taken out; writes go through again.
  std::string uncork() {
    corked_ = false;
    return std::exchange(held_, {});
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& data) {
          if (!corked_) {
            next_.async_write_some(data, std::move(handler));
            return;
          }
          const std::size_t size = boost::asio::buffer_size(data);
          const std::size_t at = held_.size();
          held_.resize(at + size);
          boost::asio::buffer_copy(boost::asio::buffer(held_.data() + at, size), data);
          // Completes after this step, on the writer's own worker.
          auto executor = boost::asio::get_associated_executor(handler, get_executor());
          boost::asio::defer(executor, [handler = std::move(handler), size]() mutable {
            std::move(handler)(boost::system::error_code{}, size);
          });
        },
        token, buffers);
  }

 private:
  Next next_;
  bool corked_ = false;
  std::string held_;
};

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, Corked<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

template <class Next>
void teardown(boost::beast::role_type role, Corked<Next>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

}  // namespace tavrin_core::net
