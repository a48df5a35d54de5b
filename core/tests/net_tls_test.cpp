/*
 * Checks the TLS client contexts of the net code. The number of built-in root certificates is
 * compared with the machine's own bundle, and a context made from the caller's PEM text must be
 * refused when that text holds no certificate.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/net/tls.h"
#include "testing/test_ca.h"

namespace tavrin_core::net::tls {
namespace {

TEST(Tls, BuiltInRootsAreTheBundleOfTheBuild) {
  std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
  if (!bundle) GTEST_SKIP() << "no ca-certificates bundle on this machine";
  std::stringstream text;
  text << bundle.rdbuf();
  std::size_t in_bundle = 0;
  // Counts certificates by their PEM header. Searching again from `at + 1` moves past the header
  // just found; from `at` the loop would find the same one forever.
  for (auto at = text.str().find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = text.str().find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++in_bundle;
  }
  EXPECT_GT(in_bundle, 50u);
  EXPECT_EQ(builtin_root_count(), in_bundle);
  EXPECT_EQ(client_context(), client_context()) << "one shared context";
}

TEST(Tls, ContextWithRootsRefusesTextWithoutCertificates) {
  struct Case {
    const char* name;
    std::string pem;
    bool usable;
  };
  auto cases = std::vector<Case>{
      {"empty", "", false},
      {"garbage", "not a certificate", false},
      {"test CA", tavrin_testing::TestCa::shared().ca_pem(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_context_with_roots(c.pem).has_value(), c.usable) << c.name;
  }
  auto context = client_context_with_roots(tavrin_testing::TestCa::shared().ca_pem());
  ASSERT_TRUE(context);
  // Own roots must not switch off the check of the peer's certificate. The mode is a set of flags,
  // hence the mask.
  EXPECT_EQ(SSL_CTX_get_verify_mode((*context)->native_handle()) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
}

}  // namespace
}  // namespace tavrin_core::net::tls
