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

private:
    std::filesystem::path m_folder;
};

} // namespace zarn::test
