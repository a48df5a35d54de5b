/*
 * Recognises this computer by the name "localhost" or by a parsed address, with no name lookup,
 * and builds on that to refuse plain requests to other hosts.
 */
#include "core/net/loopback.h"

#include <boost/asio/ip/address.hpp>
#include <string>

#include "core/net/url.h"
#include "core/support/unicode.h"

namespace tavrin_core::net {

bool is_loopback_host(std::string_view host) {
  if (support::unicode::equals_ignoring_ascii_case(host, "localhost")) return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

std::optional<std::string> refusal_in_the_clear(std::string_view base_url, std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->secure() || is_loopback_host(parsed->host)) return std::nullopt;
  return "refusing to send to " + std::string(base_url) +
         ": the service address must use https:// unless it is this computer";
}

}  // namespace tavrin_core::net
