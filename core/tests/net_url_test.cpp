/*
 * Runs parse_url over two tables of addresses: one with the parts it must return, one with the
 * exact error text for addresses it must refuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/net/url.h"

namespace tavrin_core::net {
namespace {

// A missing port follows from the scheme, 443 for https and 80 for http. The scheme comes back in
// lower case while the host keeps its letters, and an absent path becomes a slash, so `?a` is read
// as `/?a`.
TEST(ParseUrl, ReadsTheParts) {
  struct Case {
    const char* text;
    Url url;
  } cases[] = {
      {"https://api.tavrin.app/v1/x?y=1", {"https", "api.tavrin.app", 443, "/v1/x?y=1"}},
      {"HTTP://Example.COM", {"http", "Example.COM", 80, "/"}},
      {"wss://127.0.0.1:8443?a", {"wss", "127.0.0.1", 8443, "/?a"}},
      {"ws://[::1]:9000/socket", {"ws", "::1", 9000, "/socket"}},
      {"https://my_host-1.local:/", {"https", "my_host-1.local", 443, "/"}},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(*url, c.url) << c.text;
  }
  // The parsed host has lost its brackets, so host_header() must put them back to keep the address
  // apart from the port.
  EXPECT_EQ(parse_url("ws://[::1]:9000/")->host_header(), "[::1]:9000");
}

TEST(ParseUrl, HostsAreNamesOrBracketedIpv6Addresses) {
  const std::string not_a_host = "invalid URL: the host is neither a name nor a bracketed IPv6 address";
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"http://a:b:80/", not_a_host},  // once taken as host "a:b"
      {"http://a:b/", "invalid URL: bad port"},
      {"wss://eth0]/x", not_a_host},
      {"https://a\\b/", not_a_host},
      {"https://exa%41mple.com/", not_a_host},
      {"https://ex[ample.com/", not_a_host},
      {"https://bücher.example/", not_a_host},
      {"https://a;b/", not_a_host},
      {"http://::1/", not_a_host},
      {"ws://[::1/", "invalid URL: unclosed IPv6 address"},
      {"ws://[127.0.0.1]/", "invalid URL: bad IPv6 address"},
      {"ws://[::1]x/", "invalid URL: bad port"},
      {"https://:443/", "invalid URL: empty host"},
      {"https://user@host/", "invalid URL: user information is not accepted"},
  };
  // The whole error text is compared, so rewording a message in parse_url means changing this
  // table too.
  for (const Case& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_FALSE(url) << c.text << " gave host " << url->host;
    EXPECT_EQ(url.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tavrin_core::net
