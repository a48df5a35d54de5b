#pragma once
// A certificate authority made at test time with the openssl command, and a
// server certificate it signed for localhost, 127.0.0.1 and ::1. Clients in
// tests trust it through `client_context()`; loopback servers present it.

#include <filesystem>
#include <memory>
#include <string>

#include "core/net/tls.h"
#include "testing/temp_dir.h"

namespace tavrin_testing {

class TestCa {
 public:
  // Makes a new CA and server certificate (a few openssl runs); throws
  // std::runtime_error with openssl's output when that fails.
  TestCa();

  // One CA for the whole test process.
  static const TestCa& shared();

  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& server_certificate_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }

  // A client context with the program's settings that trusts only this CA.
  tavrin_core::net::tls::Context client_context() const;
  // A server context presenting the server certificate.
  std::shared_ptr<boost::asio::ssl::context> server_context() const;

 private:
  TempDir dir_;
  std::string ca_pem_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

}  // namespace tavrin_testing
