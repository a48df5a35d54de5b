// The WebSocket client's transport (Boost.Beast).
#include "core/net/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <exception>
#include <optional>

#include "core/net/continued.h"
#include "core/net/corked.h"
#include "core/net/resolve.h"
#include "core/net/tls_stream.h"
#include "core/net/url.h"
#include "core/runtime/async_mutex.h"
#include "core/runtime/outcome.h"
#include "core/support/log.h"

namespace tavrin_core::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

spdlog::logger& logger() { return support::log::logger("tavrin_core::net"); }

// A frame's header and this much of its payload stay within the 16 KiB that
// the TLS layer gathers into one write (one record, one send).
constexpr std::size_t kWriteBufferBytes = 16 * 1024 - 16;

bool ended_without_close(const error_code& ec) {
  return ec == asio::error::eof || ec == beast::error::timeout || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

struct WebSocket::Connection {
  virtual ~Connection() = default;
  virtual asio::awaitable<std::expected<void, std::string>> send_texts(std::vector<std::string> texts) = 0;
  virtual asio::awaitable<std::expected<WsMessage, std::string>> read() = 0;
  virtual asio::awaitable<std::expected<void, std::string>> close(bool with_status) = 0;
  virtual void abort() = 0;
};

namespace {

template <class Stream>
struct ConnectionOf final : WebSocket::Connection, std::enable_shared_from_this<ConnectionOf<Stream>> {
  template <class... Args>
  explicit ConnectionOf(asio::strand<asio::any_io_executor> strand, Args&&... args)
      : strand(std::move(strand)), ws(std::forward<Args>(args)...) {}

  using Written = runtime::Outcome<std::expected<void, std::string>>;
  // Frames to send, or a close.
  struct Write {
    std::vector<std::string> texts;
    std::optional<websocket::close_reason> close;
    Written done;
  };

  asio::strand<asio::any_io_executor> strand;
  websocket::stream<Corked<Stream>> ws;
  // Strand only: the first is being written.
  std::deque<Write> writes;
  std::string held;  // frames of one write framed together
  runtime::AsyncMutex reading;
  // A read whose caller was cancelled; its message goes to the next read.
  std::optional<runtime::Outcome<std::expected<WsMessage, std::string>>> unclaimed_read;
  std::string peer;

  // Runs an operation on the connection's strand, so reads and writes from
  // different tasks never overlap on the stream, and waits for its outcome.
  //
  // A cancelled caller stops waiting while the operation runs on to its
  // end: cancellation touches no other task's operation on the stream, and
  // a frame is never left half-written. (The caller's cancellation is not
  // handed to co_spawn either: Boost 1.81 passes it to the strand through a
  // raw pointer that dangles once the operation finished first.)
  template <class T, class F>
  runtime::Outcome<T> start_on_strand(F operation) {
    runtime::Outcome<T> outcome;
    auto run = [operation = std::move(operation), outcome]() mutable -> asio::awaitable<void> {
      try {
        outcome.set(co_await operation());
      } catch (const std::exception& error) {
        outcome.set(std::unexpected(std::string("WebSocket operation failed: ") + error.what()));
      }
    };
    asio::co_spawn(strand, std::move(run), asio::detached);
    return outcome;
  }
  // Queued behind the writes before it; a caller that stops waiting leaves
  // its frames to be written whole all the same.
  asio::awaitable<std::expected<void, std::string>> send_texts(std::vector<std::string> texts) override {
    Written done;
    queue(Write{std::move(texts), std::nullopt, done});
    co_return co_await done.wait();
  }

  // The write starts at once when the stream is idle, on the worker that
  // asks for it once its current step returns.
  void queue(Write write) {
    asio::dispatch(asio::prefer(strand, asio::execution::relationship.continuation),
                   [self = this->shared_from_this(), write = std::move(write)]() mutable {
                     self->writes.push_back(std::move(write));
                     if (self->writes.size() == 1) self->write_front();
                   });
  }

  // A completion handler that runs on the strand.
  template <class F>
  auto on_strand(F handler) {
    return asio::bind_executor(asio::any_io_executor(strand), std::move(handler));
  }

  // The first queued write, on the strand.
  void write_front() {
    auto& front = writes.front();
    if (!front.close) {
      if (front.texts.size() > 1) ws.next_layer().cork();
      write_text(0);
      return;
    }
    ws.async_close(*front.close, on_strand([self = this->shared_from_this()](error_code ec) {
      if (ec)
        self->finish_front(
            std::unexpected("error closing the connection to " + self->peer + ": " + ec.message()));
      else
        self->finish_front({});
    }));
  }

  // Several frames are framed into one buffer and written together.
  void write_text(std::size_t index) {
    auto& texts = writes.front().texts;
    auto& corked = ws.next_layer();
    if (index < texts.size()) {
      ws.text(true);
      ws.async_write(
          asio::buffer(texts[index]),
          continued(on_strand([self = this->shared_from_this(), index](error_code ec, std::size_t) {
            if (!ec) return self->write_text(index + 1);
            self->ws.next_layer().uncork();
            self->finish_sending(ec);
          })));
      return;
    }
    if (texts.size() <= 1) return finish_sending({});
    held = corked.uncork();
    asio::async_write(corked.next_layer(), asio::buffer(held),
                      continued(on_strand([self = this->shared_from_this()](error_code ec, std::size_t) {
                        self->finish_sending(ec);
                      })));
  }

  void finish_sending(error_code ec) {
    if (ec) return finish_front(std::unexpected("error sending to " + peer + ": " + ec.message()));
    finish_front({});
  }

  // Tells the first write's caller, then starts the next one.
  void finish_front(std::expected<void, std::string> result) {
    Written done = std::move(writes.front().done);
    writes.pop_front();
    held.clear();
    if (!writes.empty()) write_front();
    done.set(std::move(result));
  }

  asio::awaitable<std::expected<WsMessage, std::string>> read() override {
    auto self = this->shared_from_this();
    auto guard = co_await reading.lock();
    if (!unclaimed_read) unclaimed_read.emplace(start_read());
    auto message = co_await unclaimed_read->wait();
    unclaimed_read.reset();
    co_return message;
  }

  runtime::Outcome<std::expected<WsMessage, std::string>> start_read() {
    auto self = this->shared_from_this();
    auto operation = [self]() -> asio::awaitable<std::expected<WsMessage, std::string>> {
      beast::flat_buffer buffer;
      auto [ec, read] = co_await self->ws.async_read(buffer, nothrow);
      (void)read;
      if (ec == websocket::error::closed) {
        auto reason = self->ws.reason();
        co_return WsMessage{WsMessage::Kind::Close, std::string(reason.reason.c_str()),
                            static_cast<uint16_t>(reason.code)};
      }
      if (ended_without_close(ec)) co_return WsMessage{WsMessage::Kind::End, {}, 0};
      if (ec) co_return std::unexpected("error reading from " + self->peer + ": " + ec.message());
      auto kind = self->ws.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
      co_return WsMessage{kind, beast::buffers_to_string(buffer.data()), 0};
    };
    return start_on_strand<std::expected<WsMessage, std::string>>(std::move(operation));
  }

  asio::awaitable<std::expected<void, std::string>> close(bool with_status) override {
    // A reason without a code sends a close frame without a payload.
    websocket::close_reason reason;
    if (with_status) reason = websocket::close_reason(websocket::close_code::normal);
    Written done;
    queue(Write{{}, reason, done});
    co_return co_await done.wait();
  }

  void abort() override {
    asio::post(strand, [self = this->shared_from_this()] { beast::get_lowest_layer(self->ws).close(); });
  }
};

// Connects the TCP (and TLS) layers of `ws` before `deadline`.
template <class Stream>
asio::awaitable<std::expected<void, std::string>> open_transport(websocket::stream<Corked<Stream>>& ws,
                                                                 const Url& url, Clock::time_point deadline) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  if (auto connected = co_await connect_tcp_before(tcp_layer, url, deadline); !connected)
    co_return std::unexpected(connected.error());
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    auto& tls_layer = ws.next_layer().next_layer();
    if (!tls::prepare_client_stream(tls_layer, url.host)) {
      co_return std::unexpected("could not set up TLS for " + url.host_header());
    }
    auto [handshake_error] = co_await tls_layer.async_handshake(asio::ssl::stream_base::client, nothrow);
    if (handshake_error) {
      co_return std::unexpected("TLS handshake with " + url.host_header() +
                                " failed: " + handshake_error.message());
    }
  }
  co_return std::expected<void, std::string>{};
}

template <class Stream, class... Args>
asio::awaitable<std::expected<std::shared_ptr<WebSocket>, std::string>> connect_with(const Url& url,
                                                                                     const WsOptions& options,
                                                                                     Args&&... stream_args) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto connection =
      std::make_shared<ConnectionOf<Stream>>(strand, strand, std::forward<Args>(stream_args)...);
  connection->peer = url.host_header();
  // An append of a recording leaves in one piece rather than in 4 KiB ones.
  connection->ws.write_buffer_bytes(kWriteBufferBytes);
  auto started = Clock::now();
  auto deadline = started + options.handshake_limit;
  auto& ws = connection->ws;

  auto opened = co_await open_transport(ws, url, deadline);
  std::optional<std::string> failure;
  if (!opened) failure = opened.error();
  if (!failure) {
    beast::get_lowest_layer(ws).expires_never();
    auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                         std::chrono::milliseconds(1));
    websocket::stream_base::timeout timeouts{left, websocket::stream_base::none(), false};
    ws.set_option(timeouts);
    auto headers = options.headers;
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& header : headers) request.set(header.name, header.value);
    }));
    websocket::response_type response;
    auto [ec] = co_await ws.async_handshake(response, url.host_header(), url.target, nothrow);
    if (ec == websocket::error::upgrade_declined) {
      failure =
          "the upgrade to a WebSocket was declined with status " + std::to_string(response.result_int());
    } else if (ec) {
      failure = "WebSocket handshake with " + url.host_header() + " failed: " + ec.message();
    } else {
      // A closing handshake waits for the peer's answer only this long.
      ws.set_option(
          websocket::stream_base::timeout{options.close_limit, websocket::stream_base::none(), false});
    }
  }
  if (failure) {
    static const std::string timeout_text = error_code(beast::error::timeout).message();
    if (failure->find(timeout_text) != std::string::npos) {
      logger().warn("WebSocket handshake with {} did not finish within {} ms: {}", url.host_header(),
                    options.handshake_limit.count(), *failure);
    }
    co_return std::unexpected(*failure);
  }
  co_return std::make_shared<WebSocket>(connection);
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<WebSocket>, std::string>> WebSocket::connect(
    std::string url_text, WsOptions options) {
  auto url = parse_url(url_text);
  if (!url) co_return std::unexpected(url.error());
  if (url->scheme != "ws" && url->scheme != "wss")
    co_return std::unexpected("invalid URL: unsupported scheme " + url->scheme);
  for (const auto& header : options.headers) {
    if (!valid_header_text(header.name) || !valid_header_text(header.value))
      co_return std::unexpected("invalid header " + header.name);
  }
  if (!url->secure()) co_return co_await connect_with<beast::tcp_stream>(*url, options);
  auto tls = tls::or_shared(options.tls);
  co_return co_await connect_with<beast::ssl_stream<beast::tcp_stream>>(*url, options, *tls);
}

asio::awaitable<std::expected<void, std::string>> WebSocket::send_text(std::string text) {
  std::vector<std::string> texts;
  texts.push_back(std::move(text));
  return connection_->send_texts(std::move(texts));
}

asio::awaitable<std::expected<void, std::string>> WebSocket::send_texts(std::vector<std::string> texts) {
  return connection_->send_texts(std::move(texts));
}

asio::awaitable<std::expected<WsMessage, std::string>> WebSocket::read() { return connection_->read(); }

asio::awaitable<std::expected<void, std::string>> WebSocket::close(bool with_status) {
  return connection_->close(with_status);
}

void WebSocket::abort() { connection_->abort(); }

}  // namespace tavrin_core::net
