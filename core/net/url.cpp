/*
 * Splits an absolute address into scheme, host, port and target, refusing whatever could not be
 * sent on as one host and one request target. parse_url works from left to right on views of the
 * input and copies out the parts it keeps. The small checks beside it serve both the parser and
 * the clients that build headers and TLS names from the result.
 */
#include "core/net/url.h"

#include <arpa/inet.h>

#include <charconv>

#include "core/support/unicode.h"

namespace tavrin_core::net {

namespace {
uint16_t default_port(std::string_view scheme) { return (scheme == "https" || scheme == "wss") ? 443 : 80; }

// A registered name (or an IPv4 address, which has the same shape): ASCII
// letters, digits, "-", "_" and ".". Anything else would reach the resolver,
// the TLS name check or the Host header as something other than one host.
bool is_registered_name(std::string_view host) {
  for (unsigned char c : host) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
}
}  // namespace

std::string Url::host_header() const {
  // Only an IPv6 host holds a colon after parse_url, and it needs its brackets back: "::1" on port
  // 8443 under https gives "[::1]:8443", on port 443 just "[::1]".
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port == default_port(scheme)) return name;
  return name + ":" + std::to_string(port);
}

bool is_ip_literal(std::string_view host) {
  // inet_pton wants a NUL-terminated string, which a view need not be. The 16 bytes fit an IPv6
  // address, the larger of the two results.
  std::string text(host);
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  // Read as unsigned, bytes from 0x80 up do not count as control characters. They pass here; in a
  // host the name check refuses them, in the target they stay as written.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f)
      return std::unexpected(std::string("invalid URL: it holds a space or a control character"));
  }
  auto colon = text.find("://");
  if (colon == std::string_view::npos)
    return std::unexpected("invalid URL: relative URL without a base: " + std::string(text));
  Url url;
  url.scheme = support::unicode::ascii_lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss") {
    return std::unexpected("invalid URL: unsupported scheme " + url.scheme);
  }
  auto rest = text.substr(colon + 3);
  auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  auto tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (tail.find('#') != std::string_view::npos)
    return std::unexpected(std::string("invalid URL: fragments are not sent"));
  // Looked for in the authority alone, so an "@" in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected(std::string("invalid URL: user information is not accepted"));

  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos)
      return std::unexpected(std::string("invalid URL: unclosed IPv6 address"));
    url.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(std::string("invalid URL: bad port"));
      port_text = after.substr(1);
    }
    if (!is_ip_literal(url.host) || url.host.find(':') == std::string::npos) {
      return std::unexpected(std::string("invalid URL: bad IPv6 address"));
    }
  } else {
    // An IPv6 address without brackets does not get past this branch: "::1" splits into host ":"
    // and port "1", and the name check below refuses that host.
    auto port_colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
  }
  if (url.host.empty()) return std::unexpected(std::string("invalid URL: empty host"));
  // The host is not empty here, so neither is the authority, and front() has a character to read.
  if (authority.front() != '[' && !is_registered_name(url.host))
    return std::unexpected(
        std::string("invalid URL: the host is neither a name nor a bracketed IPv6 address"));
  url.port = default_port(url.scheme);
  // A colon with nothing after it, as in "host:", keeps the default port.
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first character that is no digit, so "80x" is caught by `end`. A
    // sign or a number too large for `unsigned` sets `ec`.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return std::unexpected(std::string("invalid URL: bad port"));
    }
    url.port = static_cast<uint16_t>(value);
  }
  url.target.clear();
  // A request target has to start with a slash: "?x=1" becomes "/?x=1" and an empty tail becomes
  // "/".
  if (tail.empty() || tail.front() == '?') url.target.push_back('/');
  url.target.append(tail);
  return url;
}

bool valid_header_text(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace tavrin_core::net
