#pragma once
// The parts of an http(s) or ws(s) address that a client needs.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavrin_core::net {

struct Url {
  std::string scheme;  // lower case: "http", "https", "ws" or "wss"
  std::string host;    // without brackets for IPv6
  uint16_t port = 0;   // the scheme's default when none is written
  std::string target;  // path and query, at least "/"

  bool secure() const { return scheme == "https" || scheme == "wss"; }
  // "host" or "host:port" when the port is not the scheme's default.
  std::string host_header() const;
  bool operator==(const Url&) const = default;
};

// Fails with a short text for anything but an absolute http, https, ws or
// wss address; user information ("user@") and fragments are refused, and
// control characters or spaces anywhere are refused. The host is a name of
// ASCII letters, digits, "-", "_" and "." (an IPv4 address included) or an
// IPv6 address in brackets.
std::expected<Url, std::string> parse_url(std::string_view text);

// False when a header name or value holds CR, LF or NUL, which would let it
// add headers or end the request head.
bool valid_header_text(std::string_view text);

// True for a literal IPv4 or IPv6 address (no SNI is sent for those).
bool is_ip_literal(std::string_view host);

}  // namespace tavrin_core::net
