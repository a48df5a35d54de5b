// The loopback HTTPS server's transport (Boost.Beast).
#include "testing/https_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/support/unicode.h"
#include "testing/loopback_acceptor.h"
#include "testing/test_ca.h"

namespace tavrin_testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Makes an awaited operation return its error code in a tuple instead of throwing, so a broken
// connection ends its coroutine with a plain co_return.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (tavrin_core::support::unicode::equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpsServer::Impl {
  Options options;
  std::shared_ptr<asio::ssl::context> ssl;

  mutable std::mutex mutex;
  mutable std::condition_variable recorded;
  std::vector<RecordedRequest> requests;
  std::map<std::string, std::deque<ScriptedReply>> queued;
  std::map<std::string, ScriptedReply> standing;
  Handler handler;

  std::unique_ptr<LoopbackAcceptor> listener;  // started last, stopped first

  // Records the request, then picks a reply: queued, standing, handler, and last the 404. With a
  // 500 queued and a 200 standing for "/a", the first request gets 500 and the second 200. The
  // request is recorded before the reply is chosen, so a waiting test can see it while its answer
  // is still held back.
  ScriptedReply reply_for(const RecordedRequest& request) {
    Handler current;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      recorded.notify_all();
      // A queue stays in the map after its last reply is taken, hence the test for an empty one.
      if (auto found = queued.find(request.target); found != queued.end() && !found->second.empty()) {
        auto reply = std::move(found->second.front());
        found->second.pop_front();
        return reply;
      }
      if (auto found = standing.find(request.target); found != standing.end()) return found->second;
      // The handler is copied and run after the lock is released, so it may itself call on(),
      // enqueue() or requests() without a deadlock.
      current = handler;
    }
    if (current) {
      if (auto reply = current(request)) return std::move(*reply);
    }
    return ScriptedReply::json(404, R"({"error":"no reply scripted for this path"})");
  }

  // Serves one connection, request after request, over either a plain or a TLS stream. Returning
  // ends the connection, since serve() owns the stream and destroys it then.
  template <class Stream>
  asio::awaitable<void> exchange(Stream& stream) {
    // Lives as long as the connection: a read may take in bytes of the following request, which
    // the next round needs.
    beast::flat_buffer buffer;
    for (;;) {
      // Large enough for the biggest batch a client may post.
      http::request_parser<http::string_body> parser;
      // Beast's default limit for a request body is 1 MiB, and a larger body would fail the read.
      parser.body_limit(64 * 1024 * 1024);
      auto [read_error, read] = co_await http::async_read(stream, buffer, parser, nothrow);
      (void)read;
      if (read_error) co_return;
      auto request = parser.release();
      RecordedRequest recorded_request{
          std::string(request.method_string()), std::string(request.target()), {}, request.body()};
      for (const auto& field : request) {
        recorded_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      auto reply = reply_for(recorded_request);
      // The request is already recorded here, so a test can still count one that was dropped.
      if (reply.drop) co_return;
      // Replaces any scripted delay with an hour's wait. The wait suspends this coroutine and not
      // the thread, so other connections go on being served.
      if (reply.never_answer) reply.delay = std::chrono::hours(1);
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
        co_await timer.async_wait(nothrow);
      }
      // Looks at the flag every 5 ms, so release() can be a bare atomic store from the test's
      // thread with no need to wake this coroutine.
      while (reply.hold && !reply.hold->released()) {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
        co_await timer.async_wait(nothrow);
      }
      http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
      if (!reply.body.empty()) response.set(http::field::content_type, "application/json");
      response.body() = std::move(reply.body);
      // Follows the client's wish even when then_close is set, so the client is told the
      // connection stays open and then finds it closed.
      response.keep_alive(request.keep_alive());
      // Sets Content-Length from the body, so it has to come after the body is in place.
      response.prepare_payload();
      auto [write_error, written] = co_await http::async_write(stream, response, nothrow);
      (void)written;
      if (write_error || !response.keep_alive() || reply.then_close) co_return;
    }
  }

  // The plain and TLS paths differ only in the stream type; a failed handshake ends the connection
  // before any request is recorded.
  asio::awaitable<void> serve(tcp::socket socket) {
    if (!options.tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await exchange(stream);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *ssl);
    auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, nothrow);
    if (handshake_error) co_return;
    co_await exchange(stream);
  }
};

HttpsServer::HttpsServer() : HttpsServer(Options{}, TestCa::shared()) {}

HttpsServer::HttpsServer(Options options, const TestCa& ca) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->ssl = ca.server_context();
  // A connection may arrive as soon as the listener exists, so the options and TLS context are set
  // before it. The callback holds a bare pointer to Impl, which must outlive the listener.
  impl_->listener = std::make_unique<LoopbackAcceptor>(
      impl_->options.bind_address,
      [impl = impl_.get()](tcp::socket socket) { return impl->serve(std::move(socket)); });
}

// The listener goes while the mutex, maps and TLS context its connections use still exist.
HttpsServer::~HttpsServer() { impl_->listener.reset(); }

uint16_t HttpsServer::port() const { return impl_->listener->port(); }

std::string HttpsServer::base_url() const {
  return std::string(impl_->options.tls ? "https://" : "http://") + impl_->options.bind_address + ":" +
         std::to_string(port());
}

void HttpsServer::on(std::string target, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->standing[std::move(target)] = std::move(reply);
}

void HttpsServer::enqueue(std::string target, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[std::move(target)].push_back(std::move(reply));
}

void HttpsServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void HttpsServer::stall_handshakes(bool stall) { impl_->listener->stall(stall); }

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Counts from the server's start, not from this call: if 3 requests are recorded already, waiting
// for 3 returns at once. False means the limit passed first.
bool HttpsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->recorded.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

std::size_t HttpsServer::accepted_connections() const { return impl_->listener->accepted(); }

}  // namespace tavrin_testing
