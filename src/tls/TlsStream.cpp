#include "tls/TlsStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include <arpa/inet.h>

#include "compat/InetError.h"
#include "tls/GnuTls.h"
#include "tls/TrustStore.h"

namespace zarn {

namespace {

// A server's chain longer than this is not looked at further.
constexpr unsigned kMaxChain = 16;
// Certificates of the store that one chain can name as issuers.
constexpr size_t kMaxAnchors = 64;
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

// The certificate fault that matters most to the user, for a verification status.
DWORD FaultOf(unsigned status)
{
    if (status == 0)
        return 0;
    if (status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA))
        return ERROR_INTERNET_INVALID_CA;
    if (status & (GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED))
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    return ERROR_INTERNET_SEC_INVALID_CERT;
}

class Certificates {
public:
    explicit Certificates(const GnuTls& tls)
        : m_tls(tls)
    {
    }
    ~Certificates()
    {
        for (gnutls_x509_crt_t crt : m_list)
            m_tls.gnutls_x509_crt_deinit(crt);
    }
    Certificates(const Certificates&) = delete;
    Certificates& operator=(const Certificates&) = delete;

    // False when der is not a certificate GnuTLS can read.
    bool Add(std::span<const unsigned char> der)
    {
        gnutls_x509_crt_t crt = nullptr;
        if (m_tls.gnutls_x509_crt_init(&crt) < 0)
            throw std::bad_alloc();
        const gnutls_datum_t datum{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
        if (m_tls.gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) < 0) {
            m_tls.gnutls_x509_crt_deinit(crt);
            return false;
        }
        try {
            m_list.push_back(crt);
        } catch (...) {
            m_tls.gnutls_x509_crt_deinit(crt);
            throw;
        }
        return true;
    }
    // Hands the certificates over to a trust list, which frees them.
    std::vector<gnutls_x509_crt_t> Release() { return std::exchange(m_list, {}); }
    gnutls_x509_crt_t* Data() { return m_list.data(); }
    unsigned Size() const { return static_cast<unsigned>(m_list.size()); }

private:
    const GnuTls& m_tls;
    std::vector<gnutls_x509_crt_t> m_list;
};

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
    std::string name;          // the host without brackets or a final dot
    unsigned char address[16]; // the host as an address, when it is one
    unsigned addressSize = 0;
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    DWORD certificateFault = 0;
    std::string faultDetail;
    bool outOfMemory = false;
    bool broken = false;     // after a failure nothing more is sent
    bool peerClosed = false; // close_notify came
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
        if (s->aheadEnd == 0)
            return 0;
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

bool SameBytes(std::span<const unsigned char> a, std::span<const unsigned char> b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Builds a trust list of the store's certificates that the chain names as
// issuers, and has GnuTLS verify the chain against it, with the host and the
// server purpose. GnuTLS itself finds an anchor only by the encoded bytes of
// its name (its trust list is hashed on them), so leaving the others out
// changes no verdict, and saves parsing the whole bundle: 10 ms and 3.6 MiB.
void VerifyChain(Session& s)
{
    const GnuTls& tls = s.tls;
    unsigned count = 0;
    const gnutls_datum_t* peers = tls.gnutls_certificate_get_peers(s.session, &count);
    if (peers == nullptr || count == 0) {
        s.certificateFault = ERROR_INTERNET_SEC_INVALID_CERT;
        return;
    }
    count = std::min(count, kMaxChain);

    Certificates chain(tls);
    std::vector<std::span<const unsigned char>> issuers;
    for (unsigned i = 0; i < count; ++i) {
        const std::span<const unsigned char> der(peers[i].data, peers[i].size);
        const auto issuer = CertificateIssuer(der);
        if (issuer.empty() || !chain.Add(der)) {
            s.certificateFault = ERROR_INTERNET_SEC_INVALID_CERT;
            return;
        }
        issuers.push_back(issuer);
    }

    gnutls_x509_trust_list_t list = nullptr;
    if (tls.gnutls_x509_trust_list_init(&list, 0) < 0)
        throw std::bad_alloc();
    struct ListGuard {
        const GnuTls& tls;
        gnutls_x509_trust_list_t list;
        ~ListGuard() { tls.gnutls_x509_trust_list_deinit(list, 1); }
    } guard{tls, list};

    Certificates anchors(tls);
    std::vector<std::vector<unsigned char>> seen; // a store may hold one certificate many times
    const CertificateVisitor take = [&](std::span<const unsigned char> der) {
        if (seen.size() >= kMaxAnchors)
            return;
        const auto subject = CertificateSubject(der);
        if (subject.empty()
            || std::none_of(issuers.begin(), issuers.end(),
                [&](const auto& issuer) { return SameBytes(issuer, subject); })
            || std::any_of(seen.begin(), seen.end(), [&](const auto& known) { return SameBytes(known, der); }))
            return;
        if (anchors.Add(der))
            seen.emplace_back(der.begin(), der.end());
    };

    gnutls_typed_vdata_st data[2] = {};
    if (s.addressSize != 0) {
        data[0] = {GNUTLS_DT_IP_ADDRESS, s.address, s.addressSize};
    } else {
        data[0] = {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(s.name.data()), 0};
    }
    static char purpose[] = GNUTLS_KP_TLS_WWW_SERVER;
    data[1] = {GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(purpose), 0};
    // The anchors found so far go to the list, which owns them from then on.
    const auto verify = [&]() -> unsigned {
        std::vector<gnutls_x509_crt_t> owned = anchors.Release();
        if (!owned.empty()
            && tls.gnutls_x509_trust_list_add_cas(list, owned.data(), static_cast<unsigned>(owned.size()), 0) < 0) {
            for (gnutls_x509_crt_t crt : owned)
                tls.gnutls_x509_crt_deinit(crt);
            throw std::bad_alloc();
        }
        unsigned status = 0;
        if (tls.gnutls_x509_trust_list_verify_crt2(list, chain.Data(), chain.Size(), data, 2, 0, &status, nullptr) < 0)
            return GNUTLS_CERT_INVALID; // not one of the faults named by a bit
        return status;
    };

    // Folders are read only when the files do not lead to trust: a folder
    // such as /etc/ssl/certs holds each certificate in a file of its own,
    // hundreds of files to open.
    const TrustStoreLocations where = TrustStoreFromEnvironment();
    bool readable = false;
    for (const std::string& file : where.files)
        readable = ForEachPemCertificate(file, take) || readable;
    unsigned status = verify();
    constexpr unsigned kUntrusted = GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA;
    if ((status & kUntrusted) != 0 && !where.folders.empty()) {
        for (const std::string& folder : where.folders)
            readable = ForEachPemCertificateIn(folder, take) || readable;
        status = verify();
    }
    if (!readable) {
        s.certificateFault = ERROR_INTERNET_INVALID_CA;
        const std::string named = where.files.empty() ? where.folders.front() : where.files.front();
        s.faultDetail = "The server's certificate cannot be checked: the trust store " + named
            + " cannot be read\n";
        return;
    }
    s.certificateFault = FaultOf(status);
}

// Called by GnuTLS inside the handshake, once the server's certificates are in.
int VerifyServer(gnutls_session_t session) noexcept
{
    auto* s = static_cast<Session*>(LoadGnuTls().gnutls_session_get_ptr(session));
    try {
        VerifyChain(*s);
    } catch (const std::bad_alloc&) {
        s->outOfMemory = true;
        return -1;
    } catch (...) {
        s->certificateFault = ERROR_INTERNET_SEC_INVALID_CERT;
    }
    return s->certificateFault == 0 ? 0 : -1;
}

void ParseHost(Session& s, const std::string& host)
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
    ParseHost(*s, host);

    if (tls.gnutls_certificate_allocate_credentials(&s->credentials) < 0
        || tls.gnutls_init(&s->session, GNUTLS_CLIENT | GNUTLS_NO_TICKETS) < 0)
        throw std::bad_alloc();
    int r = tls.gnutls_set_default_priority_append(s->session, kVersions, nullptr, 0);
    if (r < 0)
        Fail(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, ChannelDetail(tls, r));
    // SNI names a host; an address is never sent (RFC 6066).
    if (s->addressSize == 0 && !s->name.empty()) {
        r = tls.gnutls_server_name_set(s->session, GNUTLS_NAME_DNS, s->name.data(), s->name.size());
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
            // The connection ended without close_notify, or was reset.
            if (n == GNUTLS_E_PREMATURE_TERMINATION || n == GNUTLS_E_PULL_ERROR || n == GNUTLS_E_PUSH_ERROR)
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
