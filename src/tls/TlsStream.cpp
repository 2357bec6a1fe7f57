#include "tls/TlsStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <utility>

#include <arpa/inet.h>

#include "compat/InetError.h"
#include "tls/GnuTls.h"
#include "tls/ServerChain.h"

namespace zarn {

namespace {

// GnuTLS reads a record's header and then its body: reading ahead in blocks
// this size saves most of those system calls (two per 16 KiB record).
constexpr size_t kReadAhead = 64 * 1024;
// Warning alerts a server may send in a row before the handshake is given up.
constexpr int kMaxWarnings = 32;
// Only TLS 1.3 and 1.2, on top of the system's default priorities.
constexpr const char* kVersions = "-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

[[noreturn]] void Fail(DWORD code, std::string detail = {})
{
    throw InetError{code, std::move(detail)};
}

std::string ChannelDetail(const GnuTls& tls, int error)
{
    return std::string("A secure channel to the server could not be set up: ") + tls.gnutls_strerror(error)
        + "\n";
}

} // namespace

struct TlsStream::Session {
    Session(const GnuTls& library, ByteStream& below)
        : tls(library)
        , lower(below)
    {
    }
    ~Session()
    {
        if (session != nullptr)
            tls.gnutls_deinit(session);
        if (credentials != nullptr)
            tls.gnutls_certificate_free_credentials(credentials);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const GnuTls& tls;
    ByteStream& lower;
    // What the stream below threw inside a GnuTLS call, thrown again once
    // that call has returned: an exception must not cross the library's C frames.
    std::exception_ptr lowerError;
    DWORD resetCode = ERROR_INTERNET_CONNECTION_RESET; // for the read under way
    // Bytes received from lower and not yet handed to GnuTLS: readAhead[aheadBegin..aheadEnd).
    std::unique_ptr<char[]> readAhead = std::make_unique_for_overwrite<char[]>(kReadAhead);
    size_t aheadBegin = 0;
    size_t aheadEnd = 0;
    ServerIdentity server;
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    DWORD certificateFault = 0;
    std::string faultDetail;
    bool outOfMemory = false;
    bool broken = false;     // after a failure nothing more is sent
    bool peerClosed = false; // close_notify came
    bool lowerEnded = false; // the connection below ended: whatever GnuTLS makes of it, a cut
};

namespace {

using Session = TlsStream::Session;

ssize_t Stash(Session& s)
{
    s.lowerError = std::current_exception();
    s.tls.gnutls_transport_set_errno(s.session, EIO);
    return -1;
}

// The stream below blocks within its own timeouts, so GnuTLS never waits itself.
ssize_t Push(gnutls_transport_ptr_t context, const void* data, size_t size)
{
    auto* s = static_cast<Session*>(context);
    try {
        s->lower.SendAll(static_cast<const char*>(data), size);
        return static_cast<ssize_t>(size);
    } catch (...) {
        return Stash(*s);
    }
}

ssize_t Pull(gnutls_transport_ptr_t context, void* data, size_t size)
{
    auto* s = static_cast<Session*>(context);
    if (s->aheadBegin == s->aheadEnd) {
        try {
            s->aheadEnd = s->lower.ReceiveSome(s->readAhead.get(), kReadAhead, s->resetCode);
            s->aheadBegin = 0;
        } catch (...) {
            return Stash(*s);
        }
        if (s->aheadEnd == 0) {
            s->lowerEnded = true;
            return 0;
        }
    }
    const size_t n = std::min(size, s->aheadEnd - s->aheadBegin);
    std::memcpy(data, s->readAhead.get() + s->aheadBegin, n);
    s->aheadBegin += n;
    return static_cast<ssize_t>(n);
}

// Asked only for waits of the library's own, which are off: "ready", and the
// pull that follows waits within the timeouts below.
int PullTimeout(gnutls_transport_ptr_t, unsigned int)
{
    return 1;
}

// What the stream below threw, if it threw: it says more than GnuTLS's error.
void ThrowLowerError(Session& s)
{
    if (s.lowerError)
        std::rethrow_exception(std::exchange(s.lowerError, nullptr));
}

} // namespace

namespace {

// Called by GnuTLS inside the handshake, once the server's certificates are in.
int VerifyServer(gnutls_session_t session) noexcept
{
    auto* s = static_cast<Session*>(LoadGnuTls().gnutls_session_get_ptr(session));
    try {
        const GnuTls& tls = s->tls;
        unsigned count = 0;
        const gnutls_datum_t* peers = tls.gnutls_certificate_get_peers(s->session, &count);
        ChainVerdict verdict = VerifyServerChain(tls, std::span(peers, peers == nullptr ? 0 : count), s->server);
        s->certificateFault = verdict.fault;
        s->faultDetail = std::move(verdict.detail);
    } catch (const std::bad_alloc&) {
        s->outOfMemory = true;
        return -1;
    } catch (...) {
        s->certificateFault = ERROR_INTERNET_SEC_INVALID_CERT;
    }
    return s->certificateFault == 0 ? 0 : -1;
}

void ParseHost(ServerIdentity& s, const std::string& host)
{
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    // inet_aton, not inet_pton: the address forms the resolver takes as literals ("127.1").
    if (::inet_aton(name.c_str(), &v4) != 0) {
        std::memcpy(s.address, &v4, sizeof v4);
        s.addressSize = sizeof v4;
    } else if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        std::memcpy(s.address, &v6, sizeof v6);
        s.addressSize = sizeof v6;
    } else if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    s.name = std::move(name);
}

} // namespace

TlsStream::TlsStream() = default;

TlsStream::~TlsStream()
{
    Close();
}

void TlsStream::Handshake(ByteStream& lower, const std::string& host)
{
    Close();
    const GnuTls& tls = LoadGnuTls();
    auto s = std::make_unique<Session>(tls, lower);
    ParseHost(s->server, host);

    if (tls.gnutls_certificate_allocate_credentials(&s->credentials) < 0
        || tls.gnutls_init(&s->session, GNUTLS_CLIENT | GNUTLS_NO_TICKETS) < 0)
        throw std::bad_alloc();
    int r = tls.gnutls_set_default_priority_append(s->session, kVersions, nullptr, 0);
    if (r < 0)
        Fail(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, ChannelDetail(tls, r));
    // SNI names a host; an address is never sent (RFC 6066).
    if (s->server.addressSize == 0 && !s->server.name.empty()) {
        r = tls.gnutls_server_name_set(s->session, GNUTLS_NAME_DNS, s->server.name.data(), s->server.name.size());
        if (r < 0)
            Fail(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, ChannelDetail(tls, r));
    }
    r = tls.gnutls_credentials_set(s->session, GNUTLS_CRD_CERTIFICATE, s->credentials);
    if (r < 0)
        Fail(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, ChannelDetail(tls, r));
    tls.gnutls_session_set_ptr(s->session, s.get());
    tls.gnutls_session_set_verify_function(s->session, VerifyServer);
    tls.gnutls_transport_set_ptr(s->session, s.get());
    tls.gnutls_transport_set_push_function(s->session, Push);
    tls.gnutls_transport_set_pull_function(s->session, Pull);
    tls.gnutls_transport_set_pull_timeout_function(s->session, PullTimeout);
    tls.gnutls_handshake_set_timeout(s->session, 0); // the timeouts below, not the library's 40 s

    for (int warnings = 0; (r = tls.gnutls_handshake(s->session)) != 0; ++warnings) {
        if (s->outOfMemory)
            throw std::bad_alloc();
        if (s->certificateFault != 0)
            Fail(s->certificateFault, s->faultDetail);
        ThrowLowerError(*s);
        if (tls.gnutls_error_is_fatal(r) == 0 && warnings < kMaxWarnings)
            continue; // a warning alert
        if (r == GNUTLS_E_PUSH_ERROR || r == GNUTLS_E_PULL_ERROR)
            Fail(ERROR_INTERNET_CONNECTION_RESET);
        if (r == GNUTLS_E_TIMEDOUT)
            Fail(ERROR_INTERNET_TIMEOUT);
        // GnuTLS checks some of the certificate itself as it uses its key.
        if (const DWORD fault = CertificateFaultOf(r))
            Fail(fault, std::string("The server's certificate is not valid: ") + tls.gnutls_strerror(r) + "\n");
        Fail(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, ChannelDetail(tls, r));
    }
    m_session = std::move(s);
}

void TlsStream::SendAll(const char* data, size_t length)
{
    if (!m_session)
        Fail(ERROR_INVALID_HANDLE);
    Session& s = *m_session;
    try {
        while (length > 0) {
            // After GNUTLS_E_AGAIN the same data is offered again, as GnuTLS asks.
            const ssize_t n = s.tls.gnutls_record_send(s.session, data, length);
            if (n > 0) {
                data += n;
                length -= static_cast<size_t>(n);
                continue;
            }
            ThrowLowerError(s);
            if (n < 0 && s.tls.gnutls_error_is_fatal(static_cast<int>(n)) == 0)
                continue;
            if (n == 0 || n == GNUTLS_E_PUSH_ERROR || n == GNUTLS_E_PULL_ERROR)
                Fail(ERROR_INTERNET_CONNECTION_RESET);
            Fail(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, ChannelDetail(s.tls, static_cast<int>(n)));
        }
    } catch (...) {
        s.broken = true;
        throw;
    }
}

size_t TlsStream::ReceiveSome(char* buffer, size_t length, DWORD resetCode)
{
    if (!m_session)
        Fail(ERROR_INVALID_HANDLE);
    Session& s = *m_session;
    if (length == 0 || s.peerClosed)
        return 0;
    s.resetCode = resetCode;
    try {
        while (true) {
            const ssize_t n = s.tls.gnutls_record_recv(s.session, buffer, length);
            if (n > 0)
                return static_cast<size_t>(n);
            if (n == 0) {
                s.peerClosed = true;
                return 0;
            }
            ThrowLowerError(s);
            // A renegotiation request is declined by not answering it.
            if (s.tls.gnutls_error_is_fatal(static_cast<int>(n)) == 0)
                continue;
            // The connection ended without close_notify, or was reset. An end
            // inside a record reads to GnuTLS as a malformed record: still a cut.
            if (s.lowerEnded || n == GNUTLS_E_PREMATURE_TERMINATION || n == GNUTLS_E_PULL_ERROR
                || n == GNUTLS_E_PUSH_ERROR)
                Fail(resetCode);
            Fail(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, ChannelDetail(s.tls, static_cast<int>(n)));
        }
    } catch (...) {
        s.broken = true;
        throw;
    }
}

void TlsStream::Close()
{
    if (!m_session)
        return;
    Session& s = *m_session;
    if (!s.broken) {
        // One try, bounded by the send timeout below; a failure changes nothing now.
        s.tls.gnutls_bye(s.session, GNUTLS_SHUT_WR);
        s.lowerError = nullptr;
    }
    m_session.reset();
}

int TlsStream::ProtocolVersion() const
{
    if (!m_session)
        return 0;
    switch (m_session->tls.gnutls_protocol_get_version(m_session->session)) {
    case GNUTLS_TLS1_2:
        return 12;
    case GNUTLS_TLS1_3:
        return 13;
    default:
        return 0;
    }
}

} // namespace zarn
