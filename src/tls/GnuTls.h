#pragma once
// GnuTLS, loaded at run time by the first https job.
//
// Chosen by measurement on Debian 12 (2 shared cores), against nginx on loopback:
// - Linked as usual, a TLS library costs every plain http start its loading:
//   +1.0 ms (GnuTLS) or +0.8 ms (OpenSSL) on a 0.8 ms start; OpenSSL linked
//   statically +0.3 ms (a 5 MB binary). Loaded with dlopen by https jobs
//   alone: nothing. Debian has no static p11-kit, so GnuTLS cannot be
//   linked statically at all.
// - Reading the whole system bundle (145 certificates) costs GnuTLS 10.7 ms
//   and 3.6 MiB, OpenSSL 3.0 68 ms, Mbed TLS 3 ms; so only the certificates
//   the server's chain names are handed to GnuTLS (ServerChain.cpp).
// - A whole 2 KiB https job, CPU time: this client 5.4 ms, GnuTLS with the
//   whole bundle 11.4, Mbed TLS 12.3, OpenSSL 26.9; curl 34.7, wget 32.0.
//   Peak RSS: this client 5.6 MiB, the same for 1 MiB and 512 MiB bodies;
//   OpenSSL 6.9 MiB even with a one-certificate store (libcrypto alone 4.1).
// - Mbed TLS would be smallest (2.2 MiB), but Debian's 2.28 has no TLS 1.3.
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <string>

#include "util/SharedLibrary.h"

namespace zarn {

// The library's file name; the package that brings it.
inline constexpr const char* kGnuTlsLibrary = "libgnutls.so.30";
inline constexpr const char* kGnuTlsPackage = "libgnutls30";

#define ZARN_GNUTLS_FUNCTIONS(X)                                                                             \
    X(gnutls_check_version)                                                                                  \
    X(gnutls_strerror)                                                                                       \
    X(gnutls_error_is_fatal)                                                                                 \
    X(gnutls_certificate_allocate_credentials)                                                               \
    X(gnutls_certificate_free_credentials)                                                                   \
    X(gnutls_certificate_get_peers)                                                                          \
    X(gnutls_init)                                                                                           \
    X(gnutls_deinit)                                                                                         \
    X(gnutls_set_default_priority_append)                                                                    \
    X(gnutls_server_name_set)                                                                                \
    X(gnutls_credentials_set)                                                                                \
    X(gnutls_session_set_ptr)                                                                                \
    X(gnutls_session_get_ptr)                                                                                \
    X(gnutls_session_set_verify_function)                                                                    \
    X(gnutls_transport_set_ptr)                                                                              \
    X(gnutls_transport_set_push_function)                                                                    \
    X(gnutls_transport_set_pull_function)                                                                    \
    X(gnutls_transport_set_pull_timeout_function)                                                            \
    X(gnutls_transport_set_errno)                                                                            \
    X(gnutls_handshake)                                                                                      \
    X(gnutls_handshake_set_timeout)                                                                          \
    X(gnutls_record_send)                                                                                    \
    X(gnutls_record_recv)                                                                                    \
    X(gnutls_bye)                                                                                            \
    X(gnutls_protocol_get_version)                                                                           \
    X(gnutls_x509_crt_init)                                                                                  \
    X(gnutls_x509_crt_deinit)                                                                                \
    X(gnutls_x509_crt_import)                                                                                \
    X(gnutls_x509_crt_get_raw_issuer_dn)                                                                     \
    X(gnutls_x509_trust_list_init)                                                                           \
    X(gnutls_x509_trust_list_deinit)                                                                         \
    X(gnutls_x509_trust_list_add_cas)                                                                        \
    X(gnutls_x509_trust_list_verify_crt2)

// Only the functions zarn calls, resolved once.
struct GnuTls {
    ZARN_GNUTLS_FUNCTIONS(ZARN_LIBRARY_POINTER)
};

// The library, loaded on first use and kept for the life of the process.
// Throws InetError 12157, naming the package, when it is missing or too old.
const GnuTls& LoadGnuTls();

// Loads library from file; nullptr and why when it cannot. For tests.
std::unique_ptr<GnuTls> OpenGnuTls(const char* file, std::string& whyNot);

} // namespace zarn
