#pragma once
// TLS for every client of the program. One shared client context verifies
// the peer against the root certificates carried in the program (never the
// system store at run time); every connection also checks the host name and
// sends it as SNI. Tests build a context that trusts their own CA instead.

#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin_core::net::tls {

using Context = std::shared_ptr<boost::asio::ssl::context>;

// The program's shared context over the built-in roots, made on first use.
// The roots are compiled in, so a failure here is a broken build: it ends
// the program.
Context client_context();

// The context a connection uses: `given`, or the shared one when none is
// given (made only when a client first connects: its library and parsed
// roots cost megabytes a program that never connects would keep).
Context or_shared(const Context& given);

// A client context with the same settings that trusts exactly `roots_pem`.
std::expected<Context, std::string> client_context_with_roots(std::string_view roots_pem);

// How many root certificates are built in.
std::size_t builtin_root_count();

}  // namespace tavrin_core::net::tls
