#pragma once
// Per-connection TLS settings for the client streams (included only by the
// transport sources): SNI for host names and the host-name check.

#include <openssl/ssl.h>

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <string>

#include "core/net/url.h"

namespace tavrin_core::net::tls {

template <class SslStream>
bool prepare_client_stream(SslStream& stream, const std::string& host) {
  if (!is_ip_literal(host) && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1)
    return false;
  stream.set_verify_mode(boost::asio::ssl::verify_peer);
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  return true;
}

}  // namespace tavrin_core::net::tls
