#pragma once
// An open prompt-processing socket and the warm-up that opens one: connect
// to the address the service gave, authenticate, and wait until the session
// is accepted and then warmed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "core/api/reprocess.h"
#include "core/net/websocket.h"
#include "core/realtime_processing/events.h"

namespace tavrin_core::realtime_processing {

class Connection {
 public:
  Connection(std::shared_ptr<net::WebSocket> stream, std::string session_id);
  // Drops the socket without a close message.
  ~Connection();
  Connection(Connection&& other) noexcept = default;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& session_id() const { return session_id_; }

  // One compact JSON text message, sent whole.
  boost::asio::awaitable<std::expected<void, ProcessingError>> send(api::Json value);
  // The next event; an "error" event, an unreadable message or a closed
  // socket is an error.
  boost::asio::awaitable<std::expected<ProcessingEvent, ProcessingError>> receive();
  // Sends a close message without a status code and waits, within the
  // socket's close limit, for the answer; errors are ignored.
  boost::asio::awaitable<void> close();
  // The same beside the caller, on `executor`; the connection is left empty.
  void close_in_background(boost::asio::any_io_executor executor);

 private:
  std::shared_ptr<net::WebSocket> stream_;
  std::string session_id_;
};

// Checks the socket address, connects, authenticates and waits for the
// session to be accepted and warmed. The session token is sent in the clear
// only to a loopback host: "ws://" elsewhere is refused.
boost::asio::awaitable<std::expected<Connection, ProcessingError>> warm_up(
    const api::RealtimeReprocessSessionResponse& session, net::WsOptions options);

}  // namespace tavrin_core::realtime_processing
