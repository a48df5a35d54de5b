// The HTTPS client's transport (Boost.Beast). Kept in this one file: Beast
// code is slow to compile.
#include "core/net/http.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core/net/http_session.h"
#include "core/net/resolve.h"
#include "core/net/tls_stream.h"
#include "core/net/url.h"

namespace tavrin_core::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// With as_tuple, a failed operation gives its error code as the first value of the awaited tuple
// instead of throwing, so each call below unpacks and checks it.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// 64 MiB, which is 67,108,864 bytes. It bounds replies gathered into one string; a longer one ends
// the read with an error. Streamed replies lift the limit.
constexpr std::uint64_t body_limit = 64ull * 1024 * 1024;

// Sends one request and gathers its reply over a connection used just once. It sets no time limit
// of its own, so the caller must set the stream's expiry first. The request and the peer text are
// references and must outlive the wait.
template <class Stream>
asio::awaitable<std::expected<HttpReply, std::string>> exchange(Stream& stream,
                                                                http::request<http::string_body>& request,
                                                                const std::string& peer) {
  auto [write_error, written] = co_await http::async_write(stream, request, nothrow);
  (void)written;
  if (write_error)
    co_return std::unexpected("error sending request to " + peer + ": " + write_error.message());
  // Bytes read past the reply are dropped together with this local buffer, which suits a
  // connection that carries no second request.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_limit);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, nothrow);
  (void)read;
  if (read_error)
    co_return std::unexpected("error reading the reply of " + peer + ": " + read_error.message());
  auto& response = parser.get();
  co_return HttpReply{static_cast<uint16_t>(response.result_int()), std::move(response.body())};
}

// A TCP connection to the URL's host, resolved and connected by `deadline`.
asio::awaitable<std::expected<beast::tcp_stream, std::string>> connect_before(const Url& url,
                                                                              Clock::time_point deadline) {
  beast::tcp_stream tcp(co_await asio::this_coro::executor);
  auto connected = co_await connect_tcp_before(tcp, url, deadline);
  if (!connected) co_return std::unexpected(connected.error());
  co_return std::move(tcp);
}

// TLS over a connected stream, verified for the URL's host by `deadline`.
asio::awaitable<std::expected<std::unique_ptr<beast::ssl_stream<beast::tcp_stream>>, std::string>>
secure_before(beast::tcp_stream tcp, const tls::Context& tls, const Url& url, Clock::time_point deadline) {
  std::string peer = url.host_header();
  // The TLS stream lives on the heap, so handing the pointer to the caller leaves the stream
  // itself at one address.
  auto stream = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(tcp), *tls::or_shared(tls));
  if (!tls::prepare_client_stream(*stream, url.host))
    co_return std::unexpected("could not set up TLS for " + peer);
  // The timer belongs to the TCP layer under TLS. The deadline is the absolute time that also
  // bounded resolving and connecting: if those took 10 s of a 15 s limit, the handshake has 5 s
  // left.
  beast::get_lowest_layer(*stream).expires_at(deadline);
  auto [handshake_error] = co_await stream->async_handshake(asio::ssl::stream_base::client, nothrow);
  if (handshake_error) {
    co_return std::unexpected("TLS handshake with " + peer + " failed: " + handshake_error.message());
  }
  co_return std::move(stream);
}

}  // namespace

HttpClient::HttpClient(tls::Context tls, HttpLimits limits) : tls_(std::move(tls)), limits_(limits) {}

// The body is always given here, so even an empty one goes through prepare_payload and the request
// carries a Content-Length of 0.
asio::awaitable<std::expected<HttpReply, std::string>> HttpClient::post(std::string url_text,
                                                                        std::vector<HttpHeader> headers,
                                                                        std::string body) const {
  co_return co_await send("POST", std::move(url_text), std::move(headers), std::move(body));
}

namespace {

// The request to send, or why it cannot be sent.
std::expected<std::pair<Url, http::request<http::string_body>>, std::string> build_request(
    const std::string& method, const std::string& url_text, const std::vector<HttpHeader>& headers,
    std::optional<std::string> body) {
  // The match is case-sensitive: "GET" is known, while "get" gives unknown and is refused.
  http::verb verb = http::string_to_verb(method);
  if (verb == http::verb::unknown) return std::unexpected("invalid HTTP method " + method);
  auto url = parse_url(url_text);
  if (!url) return std::unexpected(url.error());
  if (url->scheme != "http" && url->scheme != "https") {
    return std::unexpected("invalid URL: unsupported scheme " + url->scheme);
  }
  // Beast writes the HTTP version as a number, so 11 is HTTP/1.1.
  http::request<http::string_body> request{verb, url->target, 11};
  // Host goes in before the caller's headers. Since set replaces a field of the same name, a Host
  // among them overrides this one, and of two entries with one name just the last is sent.
  request.set(http::field::host, url->host_header());
  for (const auto& header : headers) {
    // One bad header refuses the whole request before any connection is opened.
    if (header.name.empty() || !valid_header_text(header.name) || !valid_header_text(header.value)) {
      return std::unexpected("invalid header " + header.name);
    }
    request.set(header.name, header.value);
  }
  if (body) {
    // The body must be in place before prepare_payload, which takes Content-Length from its size
    // and replaces one the caller gave. Without a body neither step runs, so no length is added.
    request.body() = std::move(*body);
    request.prepare_payload();
  }
  return std::pair{std::move(*url), std::move(request)};
}

}  // namespace

asio::awaitable<std::expected<HttpReply, std::string>> HttpClient::send(
    std::string method, std::string url_text, std::vector<HttpHeader> headers,
    std::optional<std::string> body) const {
  auto built = build_request(method, url_text, headers, std::move(body));
  if (!built) co_return std::unexpected(built.error());
  auto url = std::make_optional(std::move(built->first));
  auto& request = built->second;

  // Copies: the client may be gone before the request ends.
  auto tls = tls_;
  auto limits = limits_;
  auto started = Clock::now();
  auto deadline = started + limits.total;
  // The connection may not outlast the whole request. With the default limits it has 15 s of the
  // 90 s; with a total of 10 s it would have 10 s as well.
  auto connect_deadline = std::min(started + limits.connect, deadline);
  std::string peer = url->host_header();

  auto connecting = connect_before(*url, connect_deadline);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  beast::tcp_stream tcp = std::move(*connected);

  if (!url->secure()) {
    // Replaces the connection deadline still set on the stream; otherwise the exchange would be
    // cut off at that earlier time.
    tcp.expires_at(deadline);
    co_return co_await exchange(tcp, request, peer);
  }

  auto secured = co_await secure_before(std::move(tcp), tls, *url, connect_deadline);
  if (!secured) co_return std::unexpected(std::move(secured.error()));
  auto& stream = **secured;
  // As on the plain path, the total limit takes over from the connection limit, here on the TCP
  // layer that owns the timer. If connecting took 12 s of 90 s, the exchange has 78 s.
  beast::get_lowest_layer(stream).expires_at(deadline);
  // The connection is not reused; closing the socket ends it without waiting
  // for the peer's TLS close.
  co_return co_await exchange(stream, request, peer);
}

// One kept connection, plain or TLS, and the bytes read past the last reply.
struct HttpSession::Impl {
  using Secure = std::unique_ptr<beast::ssl_stream<beast::tcp_stream>>;

  tls::Context tls;
  HttpLimits limits;
  std::string origin;  // scheme and host of the open connection
  // At most one of plain and secure is set; both are null while no connection is open.
  std::unique_ptr<beast::tcp_stream> plain;
  Secure secure;
  // Lives as long as the connection, not one reply: a read may take in bytes beyond the current
  // reply, and the next read has to start with them.
  beast::flat_buffer buffer;
  std::optional<std::string> resent_after;

  bool open() const { return plain || secure; }
  // Destroying the stream closes its socket. The buffer goes with it, because leftover bytes of
  // the old connection would otherwise be parsed as the start of a reply on the new one.
  void close() {
    plain.reset();
    secure.reset();
    buffer.clear();
    origin.clear();
  }

  // Drops the old connection first and stores the new one only when it is fully set up, so after a
  // failure the session is closed and the next request connects again.
  asio::awaitable<std::expected<void, std::string>> connect(const Url& url, Clock::time_point deadline) {
    close();
    auto connected = co_await connect_before(url, deadline);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    if (!url.secure()) {
      plain = std::make_unique<beast::tcp_stream>(std::move(*connected));
    } else {
      auto secured = co_await secure_before(std::move(*connected), tls, url, deadline);
      if (!secured) co_return std::unexpected(std::move(secured.error()));
      secure = std::move(*secured);
    }
    // Must be built just as the text HttpSession::send compares it with; otherwise a kept
    // connection would never be recognised and each request would open a new one.
    origin = url.scheme + "://" + url.host_header();
    co_return std::expected<void, std::string>{};
  }

  // The errors of a connection that the peer closed.
  static bool closed(const error_code& error) {
    // stream_truncated is a TLS peer that closed the socket without its closing message. A timeout
    // is not in the list, so a request that ran out of time is not sent again.
    return error == http::error::end_of_stream || error == asio::error::eof ||
           error == asio::error::connection_reset || error == asio::error::broken_pipe ||
           error == asio::ssl::error::stream_truncated;
  }

  // One request and its reply; `dropped` tells whether the peer had closed
  // the connection before any byte of the reply, `keep` whether the
  // connection may carry the next request.
  template <class Stream>
  asio::awaitable<std::expected<HttpReply, std::string>> exchange_on(
      Stream& on, http::request<http::string_body>& request, const std::string& peer, bool& dropped,
      bool& keep) {
    // Both are set before the first wait, so a return on an error leaves keep false and exchange
    // then closes the connection.
    dropped = false;
    keep = false;
    auto [write_error, written] = co_await http::async_write(on, request, nothrow);
    (void)written;
    if (write_error) {
      // No read has begun yet, so a closed connection here means that no byte of the reply was
      // seen.
      dropped = closed(write_error);
      co_return std::unexpected("error sending request to " + peer + ": " + write_error.message());
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(body_limit);
    auto [read_error, read] = co_await http::async_read(on, buffer, parser, nothrow);
    (void)read;
    // got_some turns true once the parser has taken in any byte. A reset halfway through the
    // header therefore leaves dropped false, and the request is not repeated after part of its
    // reply came.
    dropped = read_error && !parser.got_some() && closed(read_error);
    if (read_error)
      co_return std::unexpected("error reading the reply of " + peer + ": " + read_error.message());
    // Asked only after a complete reply, as the answer depends on its header: false for
    // "Connection: close", and for a body that ends only when the peer closes.
    keep = parser.keep_alive();
    auto& response = parser.get();
    co_return HttpReply{static_cast<uint16_t>(response.result_int()), std::move(response.body())};
  }

  // Runs the exchange on whichever stream is open and sets the deadline anew, as a kept stream
  // still has the one of its previous request. A connection must be open: without plain, secure is
  // dereferenced unchecked.
  asio::awaitable<std::expected<HttpReply, std::string>> exchange(http::request<http::string_body>& request,
                                                                  const std::string& peer,
                                                                  Clock::time_point deadline, bool& dropped) {
    bool keep = false;
    std::expected<HttpReply, std::string> reply;
    if (plain) {
      plain->expires_at(deadline);
      reply = co_await exchange_on(*plain, request, peer, dropped, keep);
    } else {
      beast::get_lowest_layer(*secure).expires_at(deadline);
      reply = co_await exchange_on(*secure, request, peer, dropped, keep);
    }
    // Covers failures too, since keep is then false. A half-used connection is thus never left for
    // the next request.
    if (!keep) close();
    co_return reply;
  }
};

// Takes its own tls and limits values, so the session holds no reference to the client.
HttpSession::HttpSession(const HttpClient& client) : impl_(std::make_unique<Impl>()) {
  impl_->tls = client.tls();
  impl_->limits = client.limits();
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
HttpSession::~HttpSession() = default;

// The reference points into the session, and a later send can change or clear the text; copy it to
// keep it.
const std::optional<std::string>& HttpSession::resent_after() const { return impl_->resent_after; }

asio::awaitable<std::expected<HttpReply, std::string>> HttpSession::send(std::string method,
                                                                         std::string url_text,
                                                                         std::vector<HttpHeader> headers,
                                                                         std::optional<std::string> body) {
  auto built = build_request(method, url_text, headers, std::move(body));
  if (!built) co_return std::unexpected(built.error());
  const Url url = std::move(built->first);
  auto& request = built->second;
  // Comes after the caller's headers are in, so a "close" they put in the Connection field is
  // taken out again.
  request.keep_alive(true);
  auto started = Clock::now();
  // One total for the whole call, including a second sending; a retry does not start the 90 s
  // again.
  auto deadline = started + impl_->limits.total;
  auto connect_deadline = std::min(started + impl_->limits.connect, deadline);
  std::string peer = url.host_header();

  impl_->resent_after.reset();
  // A kept connection serves only the same scheme and host text. Going from http to https on one
  // host makes connect close the old connection and open another.
  bool kept = impl_->open() && impl_->origin == url.scheme + "://" + peer;
  if (!kept) {
    if (auto opened = co_await impl_->connect(url, connect_deadline); !opened) {
      co_return std::unexpected(std::move(opened.error()));
    }
  }
  bool dropped = false;
  auto reply = co_await impl_->exchange(request, peer, deadline, dropped);
  // Sending again needs all three: a failure, a connection kept from an earlier request, and a
  // peer that closed it before replying. A failure on a fresh connection is returned as it is,
  // since a stale connection cannot explain it.
  if (reply || !kept || !dropped) co_return reply;
  // The peer had closed the kept connection, most likely before this
  // request reached it.
  impl_->resent_after = reply.error();
  // The connection limit counts from now, because the first one may have passed, but stays within
  // the total. With the defaults, a drop after 20 s allows connecting until 35 s, and one after 80
  // s until 90 s, not 95 s.
  if (auto opened = co_await impl_->connect(url, std::min(Clock::now() + impl_->limits.connect, deadline));
      !opened) {
    co_return std::unexpected(std::move(opened.error()));
  }
  // Writing did not consume the request, so the same object goes out again. This result is final:
  // dropped is no longer looked at, so there is no third sending.
  co_return co_await impl_->exchange(request, peer, deadline, dropped);
}

namespace {

// Writes the request, reads the header, passes the status to the sink, then reads the body piece
// by piece into one reused chunk. Each of these steps gets a fresh read_limit, so a silent peer
// ends the request while a long reply does not.
template <class Stream>
asio::awaitable<std::expected<void, std::string>> stream_reply(Stream& stream,
                                                               http::request<http::string_body>& request,
                                                               const std::string& peer,
                                                               std::chrono::milliseconds read_limit,
                                                               StreamSink& sink) {
  auto& tcp = beast::get_lowest_layer(stream);
  tcp.expires_after(read_limit);
  auto [write_error, written] = co_await http::async_write(stream, request, nothrow);
  (void)written;
  if (write_error)
    co_return std::unexpected("error sending request to " + peer + ": " + write_error.message());
  beast::flat_buffer buffer;
  // With buffer_body the parser writes into memory given to it before each read, so the whole
  // reply is never held at once.
  http::response_parser<http::buffer_body> parser;
  // Without this the parser's default body limit would fail a long stream.
  parser.body_limit(boost::none);
  tcp.expires_after(read_limit);
  auto [head_error, head_read] = co_await http::async_read_header(stream, buffer, parser, nothrow);
  (void)head_read;
  if (head_error)
    co_return std::unexpected("error reading the reply of " + peer + ": " + head_error.message());
  // The sink sees the status before any of the body, so it can turn down an error status and the
  // rest is not read.
  if (auto stop = sink.head(static_cast<uint16_t>(parser.get().result_int())))
    co_return std::unexpected(*stop);
  std::vector<char> chunk(64 * 1024);
  // A reply without a body, such as status 204, is already done after its header, so the sink's
  // data is not called.
  while (!parser.is_done()) {
    // Both fields are set again in each round, because the parser moves data forward and shrinks
    // size as it fills the chunk.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    tcp.expires_after(read_limit);
    auto [read_error, read] = co_await http::async_read_some(stream, buffer, parser, nothrow);
    (void)read;
    // need_buffer only says that the chunk is full while more of the body is to come, so it is not
    // a failure.
    if (read_error && read_error != http::error::need_buffer)
      co_return std::unexpected("error reading the reply of " + peer + ": " + read_error.message());
    // size now holds the space left over: 65,036 left of 65,536 means 500 bytes arrived. A round
    // may also bring none, and the sink is then not called.
    std::size_t filled = chunk.size() - parser.get().body().size;
    if (filled > 0) {
      // The view points into the chunk, which the next round overwrites; a sink must copy what it
      // wants to keep.
      if (auto stop = sink.data(std::string_view(chunk.data(), filled))) co_return std::unexpected(*stop);
    }
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

// The parameters are taken by value so that they live in this coroutine while the inner ones use
// them by reference. There is no total limit: connect bounds the setup, then stream_reply replaces
// that deadline at each step.
asio::awaitable<std::expected<void, std::string>> stream_get(tls::Context tls, StreamLimits limits,
                                                             std::string url_text,
                                                             std::vector<HttpHeader> headers,
                                                             StreamSink sink) {
  auto built = build_request("GET", url_text, headers, std::nullopt);
  if (!built) co_return std::unexpected(built.error());
  const Url url = std::move(built->first);
  auto& request = built->second;
  auto connect_deadline = Clock::now() + limits.connect;
  std::string peer = url.host_header();

  auto connecting = connect_before(url, connect_deadline);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  beast::tcp_stream tcp = std::move(*connected);
  if (!url.secure()) co_return co_await stream_reply(tcp, request, peer, limits.read, sink);

  auto secured = co_await secure_before(std::move(tcp), tls, url, connect_deadline);
  if (!secured) co_return std::unexpected(std::move(secured.error()));
  // The TLS stream is owned by secured in this coroutine, so it stays alive until the last piece
  // is delivered.
  co_return co_await stream_reply(**secured, request, peer, limits.read, sink);
}

}  // namespace tavrin_core::net
