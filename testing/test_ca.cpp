/*
 * Runs the openssl command to make a throwaway CA and a server certificate signed by it, then
 * builds TLS contexts from the results. The constructor works through files in its temporary
 * folder, each step reading what an earlier one wrote, and ends by loading the PEM texts into
 * memory. Both context methods use only those texts, so they run no further commands.
 */
#include "testing/test_ca.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/support/process.h"

namespace tavrin_testing {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs one openssl command and throws both when it gives no result and when it ends without
// success; the latter error carries its output.
void openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  auto result = tavrin_core::support::run_process(args, {.env = {}, .timeout = std::chrono::seconds(30)});
  if (!result) throw std::runtime_error("openssl failed: " + result.error().message);
  if (!result->success()) throw std::runtime_error("openssl failed: " + result->out + result->err);
}

}  // namespace

TestCa::TestCa() {
  auto ca_key = (dir_ / "ca.key").string(), ca_cert = (dir_ / "ca.pem").string();
  auto key = (dir_ / "server.key").string(), csr = (dir_ / "server.csr").string();
  auto cert = (dir_ / "server.pem").string(), ext = (dir_ / "server.ext").string();
  // -nodes leaves the key unencrypted, so no passphrase is asked for here or when the CA signs
  // below.
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           ca_key, "-out", ca_cert, "-days", "2", "-subj", "/CN=Tavrin Test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
           "-out", csr, "-subj", "/CN=localhost"});
  // The stream is a temporary, closed at the end of this statement, so the extensions are on disk
  // before the signing run reads them.
  std::ofstream(ext) << "basicConstraints=CA:FALSE\n"
                        "keyUsage=critical,digitalSignature\n"
                        "extendedKeyUsage=serverAuth\n"
                        "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n";
  openssl({"x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
           "-days", "2", "-extfile", ext});
  ca_pem_ = read_file(ca_cert);
  server_cert_pem_ = read_file(cert);
  server_key_pem_ = read_file(key);
}

const TestCa& TestCa::shared() {
  // Built on the first call, and only once even when threads race for it; if the constructor
  // throws, the next call tries again.
  static const TestCa ca;
  return ca;
}

tavrin_core::net::tls::Context TestCa::client_context() const {
  auto context = tavrin_core::net::tls::client_context_with_roots(ca_pem_);
  if (!context) throw std::runtime_error("test CA not usable: " + context.error());
  return *context;
}

std::shared_ptr<boost::asio::ssl::context> TestCa::server_context() const {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  context->use_certificate_chain(boost::asio::buffer(server_cert_pem_));
  context->use_private_key(boost::asio::buffer(server_key_pem_), boost::asio::ssl::context::pem);
  return context;
}

}  // namespace tavrin_testing
