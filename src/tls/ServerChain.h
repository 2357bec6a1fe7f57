#pragma once
// The verdict on the certificates a server presents: its chain must lead to a
// certificate of the trust store (TrustStore.h), name the host, serve the web
// server purpose and use no weak key, each in the one number the user is told.
#include <span>
#include <string>

#include <gnutls/gnutls.h>

#include "compat/WinTypes.h"

namespace zarn {

struct GnuTls;

// A chain longer than this is refused: real chains are two to five
// certificates long, and each one costs the handshake its parsing.
inline constexpr unsigned kMaxServerChain = 32;

// Who the server must be: a DNS name, or an address of 4 or 16 bytes.
struct ServerIdentity {
    std::string name; // without brackets or a final dot
    unsigned char address[16] = {};
    unsigned addressSize = 0; // 0: name is a DNS name
};

struct ChainVerdict {
    DWORD fault = 0;    // 0: trusted; else 12045, 12038, 12037 or 12169
    std::string detail; // replaces the number's text when set
};

// Verifies peers, the server's certificates as sent (its own first), against
// the trust store. Throws std::bad_alloc.
ChainVerdict VerifyServerChain(const GnuTls& tls, std::span<const gnutls_datum_t> peers, const ServerIdentity& server);

// The certificate fault that a handshake error is (a key used for what its
// certificate does not allow, say), else 0.
DWORD CertificateFaultOf(int handshakeError);

} // namespace zarn
