#pragma once
// HTTPS (and plain HTTP) client for JSON services: one request a call, with a
// connection limit (resolve, TCP and TLS) and a total limit per request.
// Thread-safe; every call is a task on the caller's executor.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/tls.h"

namespace tavrin_core::net {

struct HttpLimits {
  std::chrono::milliseconds connect{15000};  // name resolution, TCP and TLS
  std::chrono::milliseconds total{90000};
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct HttpReply {
  uint16_t status = 0;
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(tls::Context tls = {}, HttpLimits limits = {});

  // POSTs `body` to `url`. Any failure before the whole reply arrived
  // (address, connection, TLS, a limit, reading) gives the library's text.
  boost::asio::awaitable<std::expected<HttpReply, std::string>> post(std::string url,
                                                                     std::vector<HttpHeader> headers,
                                                                     std::string body) const;

  // Sends one request with the method's text ("GET", "POST", "DELETE", ...);
  // a text that is no HTTP method fails. The body goes out only when given.
  boost::asio::awaitable<std::expected<HttpReply, std::string>> send(std::string method, std::string url,
                                                                     std::vector<HttpHeader> headers,
                                                                     std::optional<std::string> body) const;

  const tls::Context& tls() const { return tls_; }
  const HttpLimits& limits() const { return limits_; }

 private:
  tls::Context tls_;
  HttpLimits limits_;
};

// Limits of a streamed request: the connection (resolve, TCP and TLS) and
// each single read of the reply. There is no limit on the whole request, so
// a slow reply lasts as long as data keeps arriving.
struct StreamLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds read{30000};
};

// What a streamed GET calls as the reply arrives: `head` with the status
// once, then `data` with each piece of the body in order. Either one ends the
// request early by returning a text, which the request then fails with.
struct StreamSink {
  std::function<std::optional<std::string>(uint16_t status)> head;
  std::function<std::optional<std::string>(std::string_view data)> data;
};

// GETs `url` with `headers` and streams the reply into `sink`. Fails with
// the library's text (address, connection, TLS, a limit, reading) or with
// the sink's own text.
boost::asio::awaitable<std::expected<void, std::string>> stream_get(tls::Context tls, StreamLimits limits,
                                                                    std::string url,
                                                                    std::vector<HttpHeader> headers,
                                                                    StreamSink sink);

}  // namespace tavrin_core::net
