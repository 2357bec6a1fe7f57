#pragma once
// The certificates a server's chain may lead to: the system's bundle, or
// SSL_CERT_FILE / SSL_CERT_DIR when set. Read as a stream in fixed memory;
// nothing here trusts or verifies, it only finds candidates by subject.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zarn {

// Debian's bundle of the certificate authorities the system trusts.
inline constexpr const char* kSystemTrustBundle = "/etc/ssl/certs/ca-certificates.crt";

// Largest certificate read from a store; a larger one is skipped.
inline constexpr size_t kMaxStoreCertificate = 64 * 1024;

struct TrustStoreLocations {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// SSL_CERT_FILE names a file and SSL_CERT_DIR a colon-separated list of
// folders, as OpenSSL reads them; with neither set, the system's bundle.
TrustStoreLocations TrustStoreFromEnvironment();

using CertificateVisitor = std::function<void(std::span<const unsigned char> der)>;

// Calls visit with each "BEGIN CERTIFICATE" block of the PEM file at path,
// decoded. Blocks that are malformed or larger than kMaxStoreCertificate are
// skipped. False when the file cannot be read.
bool ForEachPemCertificate(const std::string& path, const CertificateVisitor& visit);

// The same for every readable file in folder (symbolic links followed).
// False when the folder cannot be read.
bool ForEachPemCertificateIn(const std::string& folder, const CertificateVisitor& visit);

// The encoded subject and issuer Names (tag and length included) of a DER
// certificate: a certificate's issuer is byte for byte its issuer's subject.
// Empty when der is not a well-formed certificate as far as the subject.
std::span<const unsigned char> CertificateSubject(std::span<const unsigned char> der);
std::span<const unsigned char> CertificateIssuer(std::span<const unsigned char> der);

} // namespace zarn
