#pragma once
// Certificates for TLS tests, made with Debian's openssl program in a
// temporary folder of their own (removed again by the destructor): a CA, and
// server certificates with EC P-256 keys signed by it or by themselves.
// openssl missing or failing throws, naming the package.
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

class TestCertificates {
public:
    // The server certificates, by name; each has NAME.crt and NAME.key.
    //   good        localhost and 127.0.0.1, valid now, for servers
    //   other       other.example only
    //   idn         xn--bcher-kva.test only, the A-label of bücher.test
    //   expired     like good, valid only in January 2020
    //   future      like good, valid only from 2099
    //   selfsigned  like good, but signed by its own key
    //   clientonly  like good, but for TLS clients only (extended key usage)
    static const std::vector<std::string>& Names();
    // More, each NAME.crt holding what a server sends (its intermediates
    // after it), all for localhost and 127.0.0.1 and leading to the CA:
    //   rsa2048     an RSA key of 2048 bits, the least a key may have
    //   nodigsig    its key usage lacks digitalSignature
    //   notca       signed by an intermediate that is not a CA (CA:FALSE)
    //   nocertsign  signed by an intermediate CA whose key usage lacks keyCertSign
    //   longest     a chain of kMaxServerChain certificates
    //   toolong     a chain of one more
    static const std::vector<std::string>& ChainNames();
    // Keys too weak for nginx (OpenSSL's security level) to serve, for a TlsRelay:
    //   rsa1024     an RSA key of 1024 bits
    //   weakca      signed by an intermediate CA whose RSA key has 1024 bits
    static const std::vector<std::string>& WeakNames();

    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::filesystem::path& Folder() const { return m_folder; }
    std::filesystem::path CaCertificate() const { return m_folder / "ca.crt"; }
    std::filesystem::path Certificate(const std::string& name) const { return m_folder / (name + ".crt"); }
    std::filesystem::path Key(const std::string& name) const { return m_folder / (name + ".key"); }
    // The system's whole CA bundle with the test CA appended: what a trust
    // store really looks like, for SSL_CERT_FILE.
    std::filesystem::path TrustBundle() const { return m_folder / "bundle.crt"; }
    // kCrowd certificates that share the CA's subject: kCrowd - 1 with keys
    // of their own, then the CA. Made on first use.
    static constexpr int kCrowd = 70;
    std::filesystem::path CrowdedBundle() const;

private:
    std::filesystem::path m_folder;
};

} // namespace zarn::test
