#include "tls/ServerChain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <gnutls/x509.h>

#include "compat/InetError.h"
#include "tls/GnuTls.h"
#include "tls/TrustStore.h"
#include "util/Outcomes.h"
#include "util/ShownText.h"

namespace zarn {

namespace {

// Certificates of the store handed to the verifier at once. A chain needs one
// anchor; more candidates than this (certificates sharing a subject) are
// verified in turns, so memory stays this size whatever the store holds.
constexpr size_t kAnchorsPerTurn = 64;
// Keys below 112 bits of strength refused on every certificate, the anchor
// included: RSA and DH below 2048 bits, ECC below 224 (CA/Browser Forum
// baseline, NIST SP 800-131A).
constexpr unsigned kKeyProfile = GNUTLS_PROFILE_TO_VFLAGS(GNUTLS_PROFILE_MEDIUM);
// The verdicts that reading more of the store could still change.
constexpr unsigned kUntrusted = GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA;

// The certificate fault that matters most to the user, for a verification
// status. A signer that is not a CA (no CA:TRUE, no keyCertSign, a path too
// long for it) is a fault of the chain, 12169, as a bad signature is; 12045
// is kept for a chain that leads to no certificate of the store, which
// adding a CA to the store would mend.
DWORD FaultOf(unsigned status)
{
    if (status == 0)
        return 0;
    if (status & GNUTLS_CERT_SIGNER_NOT_FOUND)
        return ERROR_INTERNET_INVALID_CA;
    if (status & (GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED))
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    if (status & GNUTLS_CERT_UNEXPECTED_OWNER)
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    return ERROR_INTERNET_SEC_INVALID_CERT;
}

bool SameBytes(std::span<const unsigned char> a, std::span<const unsigned char> b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

class Certificates {
public:
    explicit Certificates(const GnuTls& tls)
        : m_tls(tls)
    {
    }
    ~Certificates() { Clear(); }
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
    void Clear()
    {
        for (gnutls_x509_crt_t crt : m_list)
            m_tls.gnutls_x509_crt_deinit(crt);
        m_list.clear();
    }
    gnutls_x509_crt_t* Data() { return m_list.data(); }
    unsigned Size() const { return static_cast<unsigned>(m_list.size()); }

private:
    const GnuTls& m_tls;
    std::vector<gnutls_x509_crt_t> m_list;
};

// What the store could not give, said once per run on standard error (a job
// that is sent again after a 401 reads the store again).
void WarnUnreadable(const TrustSource& source)
{
    static std::vector<std::string> told;
    if (source.namedBy == nullptr || std::find(told.begin(), told.end(), source.path) != told.end())
        return;
    told.push_back(source.path);
    const std::string line = OutcomeText(Outcome::TrustStoreUnreadable, {ShownText(source.path), source.namedBy});
    std::fputs(line.c_str(), stderr);
}

void WarnDamaged(const std::string& path)
{
    static bool told = false;
    if (std::exchange(told, true))
        return;
    const std::string line = OutcomeText(Outcome::TrustStoreDamaged, {ShownText(path)});
    std::fputs(line.c_str(), stderr);
}

// Verifies the chain against the candidates of the store as they are read,
// kAnchorsPerTurn at a time, and keeps the best verdict: trusted as soon as
// one turn trusts, else the fault of a turn that found the signer.
class Verifier {
public:
    Verifier(const GnuTls& tls, Certificates& chain, const ServerIdentity& server)
        : m_tls(tls)
        , m_chain(chain)
        , m_anchors(tls)
    {
        if (server.addressSize != 0) {
            m_data[0] = {GNUTLS_DT_IP_ADDRESS, const_cast<unsigned char*>(server.address), server.addressSize};
        } else {
            m_data[0] = {GNUTLS_DT_DNS_HOSTNAME,
                reinterpret_cast<unsigned char*>(const_cast<char*>(server.name.c_str())), 0};
        }
        static char purpose[] = GNUTLS_KP_TLS_WWW_SERVER;
        m_data[1] = {GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(purpose), 0};
    }

    // A certificate of the store whose subject the chain names as an issuer.
    void Offer(std::span<const unsigned char> der)
    {
        if (m_status == 0
            || std::any_of(m_seen.begin(), m_seen.end(), [&](const auto& known) { return SameBytes(known, der); }))
            return; // a store may hold one certificate many times
        if (!m_anchors.Add(der))
            return;
        m_seen.emplace_back(der.begin(), der.end());
        if (m_anchors.Size() == kAnchorsPerTurn)
            Turn();
    }

    // Verifies against the candidates not yet used; the verdict so far.
    unsigned Status()
    {
        if (m_anchors.Size() != 0 || !m_verified)
            Turn();
        return m_status;
    }

private:
    void Turn()
    {
        unsigned status = 0;
        {
            gnutls_x509_trust_list_t list = nullptr;
            if (m_tls.gnutls_x509_trust_list_init(&list, 0) < 0)
                throw std::bad_alloc();
            // Deinitialised without the anchors, which stay m_anchors' to free.
            struct ListGuard {
                const GnuTls& tls;
                gnutls_x509_trust_list_t list;
                ~ListGuard() { tls.gnutls_x509_trust_list_deinit(list, 0); }
            } guard{m_tls, list};
            if (m_anchors.Size() != 0
                && m_tls.gnutls_x509_trust_list_add_cas(list, m_anchors.Data(), m_anchors.Size(), 0) < 0)
                throw std::bad_alloc();
            if (m_tls.gnutls_x509_trust_list_verify_crt2(
                    list, m_chain.Data(), m_chain.Size(), m_data, 2, kKeyProfile, &status, nullptr)
                < 0)
                status = GNUTLS_CERT_INVALID; // not one of the faults named by a bit
        }
        m_anchors.Clear();
        m_seen.clear();
        if (!m_verified || status == 0
            || ((m_status & GNUTLS_CERT_SIGNER_NOT_FOUND) != 0 && (status & GNUTLS_CERT_SIGNER_NOT_FOUND) == 0))
            m_status = status;
        m_verified = true;
    }

    const GnuTls& m_tls;
    Certificates& m_chain;
    Certificates m_anchors;
    std::vector<std::vector<unsigned char>> m_seen; // the DER of m_anchors
    gnutls_typed_vdata_st m_data[2] = {};
    unsigned m_status = GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNER_NOT_FOUND;
    bool m_verified = false;
};

} // namespace

// The candidates are the store's certificates whose subject the chain names
// as an issuer. GnuTLS itself finds an anchor only by the encoded bytes of
// its name (its trust list is hashed on them), so leaving the others out
// changes no verdict, and saves parsing the whole bundle: 10 ms and 3.6 MiB.
ChainVerdict VerifyServerChain(const GnuTls& tls, std::span<const gnutls_datum_t> peers, const ServerIdentity& server)
{
    if (peers.empty())
        return {ERROR_INTERNET_SEC_INVALID_CERT, {}};
    if (peers.size() > kMaxServerChain) {
        return {ERROR_INTERNET_SEC_INVALID_CERT,
            "The server's certificate chain is too long: more than " + std::to_string(kMaxServerChain)
                + " certificates\n"};
    }
    Certificates chain(tls);
    std::vector<std::span<const unsigned char>> issuers;
    for (const gnutls_datum_t& peer : peers) {
        const std::span<const unsigned char> der(peer.data, peer.size);
        const auto issuer = CertificateIssuer(der);
        if (issuer.empty() || !chain.Add(der))
            return {ERROR_INTERNET_SEC_INVALID_CERT, {}};
        issuers.push_back(issuer);
    }

    Verifier verifier(tls, chain, server);
    const CertificateVisitor take = [&](std::span<const unsigned char> der) {
        const auto subject = CertificateSubject(der);
        if (!subject.empty()
            && std::any_of(issuers.begin(), issuers.end(), [&](const auto& issuer) { return SameBytes(issuer, subject); }))
            verifier.Offer(der);
    };

    // Folders are read only when the files do not lead to trust: a folder
    // such as /etc/ssl/certs holds each certificate in a file of its own,
    // hundreds of files to open.
    const TrustStoreLocations where = TrustStoreFromEnvironment();
    bool readable = false;
    const auto read = [&](const TrustSource& source, bool folder) {
        const bool ok = folder ? ForEachPemCertificateIn(source.path, take, WarnDamaged)
                               : ForEachPemCertificate(source.path, take, WarnDamaged);
        if (!ok)
            WarnUnreadable(source);
        readable = readable || ok;
    };
    for (const TrustSource& file : where.files)
        read(file, false);
    unsigned status = verifier.Status();
    if ((status & kUntrusted) != 0 && !where.folders.empty()) {
        for (const TrustSource& folder : where.folders)
            read(folder, true);
        status = verifier.Status();
    }
    if (!readable) {
        const TrustSource& named = where.files.empty() ? where.folders.front() : where.files.front();
        return {ERROR_INTERNET_INVALID_CA,
            "The server's certificate cannot be checked: the trust store " + ShownText(named.path)
                + " cannot be read\n"};
    }
    return {FaultOf(status), {}};
}

DWORD CertificateFaultOf(int handshakeError)
{
    switch (handshakeError) {
    case GNUTLS_E_KEY_USAGE_VIOLATION:
    case GNUTLS_E_NO_CERTIFICATE_FOUND:
    case GNUTLS_E_CERTIFICATE_ERROR:
    case GNUTLS_E_X509_UNKNOWN_SAN:
    case GNUTLS_E_X509_UNSUPPORTED_ATTRIBUTE:
    case GNUTLS_E_X509_UNSUPPORTED_CRITICAL_EXTENSION:
    case GNUTLS_E_X509_UNSUPPORTED_EXTENSION:
    case GNUTLS_E_X509_UNSUPPORTED_OID:
    case GNUTLS_E_X509_DUPLICATE_EXTENSION:
        return ERROR_INTERNET_SEC_INVALID_CERT;
    default:
        return 0;
    }
}

} // namespace zarn
