#pragma once
// Requests to one origin over one kept-alive connection: opened on the first
// request, kept while the peer keeps it, opened again when the peer closed
// it. A request that fails on a kept connection before any byte of its reply
// arrived is sent once more on a fresh one. One request at a time; the
// session must end while the executor it ran on still exists.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/http.h"

namespace tavrin_core::net {

class HttpSession {
 public:
  // Takes the client's TLS context and limits; each request has the limits.
  explicit HttpSession(const HttpClient& client);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // As HttpClient::send.
  boost::asio::awaitable<std::expected<HttpReply, std::string>> send(std::string method, std::string url,
                                                                     std::vector<HttpHeader> headers,
                                                                     std::optional<std::string> body);
  // When the last request was sent once more, why its first copy failed.
  const std::optional<std::string>& resent_after() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin_core::net
