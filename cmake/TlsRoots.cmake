# The root certificates the program trusts, carried inside it: Debian's
# ca-certificates bundle at build time, written into a generated source file.
set(TAVRIN_ROOT_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle compiled into the program")

function(tavrin_generate_tls_roots out_var)
  if(NOT EXISTS "${TAVRIN_ROOT_BUNDLE}")
    message(FATAL_ERROR "root certificate bundle ${TAVRIN_ROOT_BUNDLE} not found (install ca-certificates)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVRIN_ROOT_BUNDLE}")
  file(READ "${TAVRIN_ROOT_BUNDLE}" pem)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/tls_roots.cpp")
  file(WRITE "${out}.in"
    "// Generated from ${TAVRIN_ROOT_BUNDLE}; do not edit.\n"
    "#include <string_view>\n"
    "namespace tavrin_core::net::tls {\n"
    "extern const std::string_view builtin_roots_pem;\n"
    "const std::string_view builtin_roots_pem = R\"tavrin_roots(${pem})tavrin_roots\";\n"
    "}\n")
  # Rewritten only when the bundle changed, so nothing recompiles needlessly.
  configure_file("${out}.in" "${out}" COPYONLY)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
