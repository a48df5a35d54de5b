#pragma once
// Whether a host names this computer, and whether a request to an address
// would cross the network unencrypted.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin_core::net {

// "localhost" (any case) or a loopback address (IPv4, IPv6, IPv4-mapped).
bool is_loopback_host(std::string_view host);

// For a request to `url` that is neither https:// nor http:// to this
// computer, the text that refuses it, naming the service at `base_url`; an
// address that does not parse is left to the request to refuse.
std::optional<std::string> refusal_in_the_clear(std::string_view base_url, std::string_view url);

}  // namespace tavrin_core::net
