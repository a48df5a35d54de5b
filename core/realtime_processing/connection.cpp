/*
 * Opens a prompt processing session over a WebSocket and exchanges JSON messages on it. warm_up()
 * checks the address, connects, authenticates and returns a Connection once the server has
 * reported the session as accepted and then as warmed. After that send() and receive() carry the
 * traffic and turn failures into ProcessingError. Both need a stream, so they must not be called
 * on a connection that was moved from or handed to close_in_background().
 */
#include "core/realtime_processing/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <utility>

#include "core/net/loopback.h"
#include "core/net/url.h"
#include "core/support/unicode.h"

namespace tavrin_core::realtime_processing {

namespace asio = boost::asio;

Connection::Connection(std::shared_ptr<net::WebSocket> stream, std::string session_id)
    : stream_(std::move(stream)), session_id_(std::move(session_id)) {}

Connection::~Connection() {
  // The stream is null after a move or close_in_background(), and then there is nothing to abort.
  if (stream_) stream_->abort();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this test, assigning a connection to itself would abort its own live stream.
  if (this != &other) {
    if (stream_) stream_->abort();
    stream_ = std::move(other.stream_);
    session_id_ = std::move(other.session_id_);
  }
  return *this;
}

asio::awaitable<std::expected<void, ProcessingError>> Connection::send(api::Json value) {
  std::string text;
  try {
    // dump() throws when a string is not valid UTF-8; the caller gets that as an error like a
    // failed send.
    text = value.dump();
  } catch (const nlohmann::json::exception& error) {
    co_return std::unexpected(ProcessingError::network(error.what()));
  }
  auto sent = co_await stream_->send_text(std::move(text));
  if (!sent) co_return std::unexpected(ProcessingError::network(sent.error()));
  co_return std::expected<void, ProcessingError>{};
}

asio::awaitable<std::expected<ProcessingEvent, ProcessingError>> Connection::receive() {
  auto message = co_await stream_->read();
  if (!message) co_return std::unexpected(ProcessingError::network(message.error()));
  std::string text;
  switch (message->kind) {
    case net::WsMessage::Kind::Close:
    case net::WsMessage::Kind::End:
      co_return std::unexpected(ProcessingError::network("The prompt processing connection closed."));
    case net::WsMessage::Kind::Text: text = std::move(message->data); break;
    case net::WsMessage::Kind::Binary: text = support::unicode::lossy_utf8(message->data); break;
  }
  auto event = ProcessingEvent::parse(text);
  if (!event) co_return std::unexpected(ProcessingError::invalid_response());
  // A server's error event is returned as a failure, so callers do not meet it among the ordinary
  // events.
  if (event->event_type == "error") {
    co_return std::unexpected(
        ProcessingError::message(event->error.value_or("Realtime prompt processing failed.")));
  }
  co_return std::move(*event);
}

asio::awaitable<void> Connection::close() {
  if (stream_) (void)co_await stream_->close(false);
}

void Connection::close_in_background(asio::any_io_executor executor) {
  // Taking the stream out lets this object be destroyed at once: its destructor finds null and
  // does not abort the close in progress.
  auto stream = std::exchange(stream_, nullptr);
  if (!stream) return;
  auto closing = [stream]() -> asio::awaitable<void> {
    (void)co_await stream->close(false);
    stream->abort();
  };
  // The lambda itself is passed, not the result of calling it, because the captured stream lives
  // in the lambda and co_spawn keeps that alive while the coroutine runs.
  asio::co_spawn(std::move(executor), std::move(closing), asio::detached);
}

namespace {

bool starts_with_socket_scheme(std::string_view url) {
  return url.starts_with("ws://") || url.starts_with("wss://");
}

}  // namespace

asio::awaitable<std::expected<Connection, ProcessingError>> warm_up(
    const api::RealtimeReprocessSessionResponse& session, net::WsOptions options) {
  using Result = std::expected<Connection, ProcessingError>;
  const auto& id = session.processing_session_id;
  if (!starts_with_socket_scheme(session.websocket_url))
    co_return std::unexpected(ProcessingError::invalid_url());
  auto url = net::parse_url(session.websocket_url);
  if (!url) co_return std::unexpected(ProcessingError::network(url.error()));
  if (!url->secure() && !net::is_loopback_host(url->host)) {
    co_return std::unexpected(ProcessingError::network("refusing to send the session token unencrypted to " +
                                                       url->host_header() +
                                                       ": the prompt processing address must use wss://"));
  }

  // The token travels in the authenticate message, not in headers.
  options.headers.clear();
  auto stream = co_await net::WebSocket::connect(session.websocket_url, std::move(options));
  if (!stream) co_return std::unexpected(ProcessingError::network(stream.error()));
  // From here the connection owns the stream, so each early return below aborts it through the
  // destructor.
  Connection connection(std::move(*stream), id);
  // Messages are named before the co_await: g++ 12 mishandles temporaries there.
  auto authenticate = message::authenticate(id, session.session_token);
  if (auto sent = co_await connection.send(std::move(authenticate)); !sent)
    co_return std::unexpected(sent.error());

  bool accepted = false;
  // Events other than these two are skipped. A "session.warmed" that comes before
  // "session.accepted", or either one with another session id, ends the attempt as an invalid
  // response.
  for (;;) {
    auto event = co_await connection.receive();
    if (!event) co_return std::unexpected(event.error());
    if (event->event_type == "session.accepted") {
      if (event->session_id != id) co_return std::unexpected(ProcessingError::invalid_response());
      accepted = true;
    } else if (event->event_type == "session.warmed") {
      if (event->session_id != id || !accepted)
        co_return std::unexpected(ProcessingError::invalid_response());
      co_return Result(std::move(connection));
    }
  }
}

}  // namespace tavrin_core::realtime_processing
