/*
 * Builds client TLS contexts that verify the peer against a PEM list of root certificates. The
 * shared context and a caller's own both go through make_context, so they differ only in their
 * roots. The shared one is made by the first call that needs it and then kept; a failure there
 * ends the program, while a failure with a caller's roots comes back as text.
 */
#include "core/net/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "core/support/log.h"

namespace tavrin_core::net::tls {

extern const std::string_view builtin_roots_pem;

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

// Reports the oldest entry of this thread's OpenSSL error queue and empties the queue, so that a
// later failure is not explained by a leftover of this one.
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// Adds every certificate of a PEM text to the context's store; how many.
std::expected<std::size_t, std::string> add_roots(SSL_CTX* ctx, std::string_view pem) {
  // The BIO reads the memory of `pem` in place, so that text must stay alive until the loop is
  // done. The length is passed, so no closing NUL is needed.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(openssl_error_text());
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  std::size_t added = 0;
  for (;;) {
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    // The store takes its own reference, so `cert` still frees the one held here.
    if (X509_STORE_add_cert(store, cert.get()) != 1) return std::unexpected(openssl_error_text());
    ++added;
  }
  ERR_clear_error();  // the end of the text reads as a "no start line" error
  if (added == 0) return std::unexpected(std::string("no certificate in the root list"));
  return added;
}

std::expected<std::pair<Context, std::size_t>, std::string> make_context(std::string_view roots_pem) {
  // Asio's context reports a failed set-up by throwing; the catch below turns that into the same
  // kind of text as a bad root list.
  try {
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    // tls_client negotiates the version, and these options take away everything below TLS 1.2.
    context->set_options(boost::asio::ssl::context::default_workarounds |
                         boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                         boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
    context->set_verify_mode(boost::asio::ssl::verify_peer);
    auto added = add_roots(context->native_handle(), roots_pem);
    if (!added) return std::unexpected(added.error());
    return std::pair{context, *added};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

const std::pair<Context, std::size_t>& builtin() {
  // A local static is initialised once even when several threads get here together: the others
  // wait for the first, and all share one context.
  static const auto made = [] {
    auto result = make_context(builtin_roots_pem);
    if (!result) {
      support::log::logger("tavrin_core::net")
          .critical("the built-in root certificates are unusable: {}", result.error());
      std::abort();
    }
    return *result;
  }();
  return made;
}

}  // namespace

Context client_context() { return builtin().first; }

Context or_shared(const Context& given) { return given ? given : client_context(); }

std::size_t builtin_root_count() { return builtin().second; }

std::expected<Context, std::string> client_context_with_roots(std::string_view roots_pem) {
  auto made = make_context(roots_pem);
  if (!made) return std::unexpected(made.error());
  return made->first;
}

}  // namespace tavrin_core::net::tls
