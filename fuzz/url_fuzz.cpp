// Addresses from the environment and from service replies. An accepted
// address has one plain host, and writing it out again reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto url = tavrin_core::net::parse_url({reinterpret_cast<const char*>(data), size});
  if (!url) return 0;
  bool ipv6 = url->host.find(':') != std::string::npos;
  if (url->host.empty() || url->host.find_first_of("/\\@[]?#%") != std::string::npos ||
      (ipv6 && !tavrin_core::net::is_ip_literal(url->host)) || url->target.empty() || url->target[0] != '/')
    std::abort();
  auto again = tavrin_core::net::parse_url(url->scheme + "://" + url->host_header() + url->target);
  if (!again || !(*again == *url)) std::abort();
  return 0;
}
