#pragma once
// A WebSocket client over ws:// and wss://. The opening handshake (TCP, TLS
// and the upgrade) is bounded; text frames go out whole, one message at a time
// or several in one write.
// The connection is shared: one task may read while others send.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/net/http.h"
#include "core/net/tls.h"

namespace tavrin_core::net {

struct WsMessage {
  enum class Kind : uint8_t {
    Text,
    Binary,
    Close,  // the peer closed; `data` is its reason
    End,    // the stream ended without a close frame
  };
  Kind kind = Kind::Text;
  std::string data;
  uint16_t close_code = 0;  // Close

  bool operator==(const WsMessage&) const = default;
};

struct WsOptions {
  std::vector<HttpHeader> headers;  // added to the upgrade request
  std::chrono::milliseconds handshake_limit{15000};
  tls::Context tls;  // none: the shared one
  // How long `close` waits for the peer's answer.
  std::chrono::milliseconds close_limit{1000};
};

class WebSocket {
 public:
  // Connects and upgrades; a failure (or the limit) gives a text that names
  // the step that failed. A declined upgrade reports the HTTP status.
  static boost::asio::awaitable<std::expected<std::shared_ptr<WebSocket>, std::string>> connect(
      std::string url, WsOptions options);

  // Sends one text frame and waits until it is written.
  boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string text);
  // Sends one text frame per text, in order, in a single write of the
  // transport, and waits until they are written.
  boost::asio::awaitable<std::expected<void, std::string>> send_texts(std::vector<std::string> texts);
  // The next data message, or how the stream ended. Ping and pong frames are
  // answered and skipped. One reader at a time. A cancelled caller stops
  // waiting; the operation itself runs on (a read's message then goes to the
  // next read), so cancelling never touches another task's operation.
  boost::asio::awaitable<std::expected<WsMessage, std::string>> read();
  // Sends a close frame (normal closure, or no status code at all) and
  // waits, within the close limit, for the peer's answer.
  boost::asio::awaitable<std::expected<void, std::string>> close(bool with_status = true);
  // Drops the connection without a close frame; pending reads end.
  void abort();

  struct Connection;
  explicit WebSocket(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace tavrin_core::net
