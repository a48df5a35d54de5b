#pragma once
// Whether a host names this computer.

#include <string_view>

namespace tavrin_core::net {

// "localhost" (any case) or a loopback address (IPv4, IPv6, IPv4-mapped).
bool is_loopback_host(std::string_view host);

}  // namespace tavrin_core::net
