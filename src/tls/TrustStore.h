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

// Debian's bundle of the certificate authorities the system trusts, and the
// folder of them one to a file (which holds the bundle too).
inline constexpr const char* kSystemTrustBundle = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr const char* kSystemTrustFolder = "/etc/ssl/certs";

// Largest certificate read from a store; a larger one is skipped.
inline constexpr size_t kMaxStoreCertificate = 64 * 1024;

struct TrustSource {
    std::string path;
    // The environment variable that named it; nullptr for the system's own.
    const char* namedBy = nullptr;
};

struct TrustStoreLocations {
    std::vector<TrustSource> files;
    std::vector<TrustSource> folders;
};

// SSL_CERT_FILE names a file and SSL_CERT_DIR a colon-separated list of
// folders, as OpenSSL reads them; with neither set, the system's bundle and
// then its folder.
TrustStoreLocations TrustStoreFromEnvironment();

using CertificateVisitor = std::function<void(std::span<const unsigned char> der)>;
// Told the path of a file that holds a damaged certificate block.
using DamageReport = std::function<void(const std::string& path)>;

// Calls visit with each "BEGIN CERTIFICATE" block of the PEM file at path,
// decoded. Blocks that are malformed, cut short or larger than
// kMaxStoreCertificate are skipped, and reported to damaged once per file.
// False when the file cannot be read.
bool ForEachPemCertificate(const std::string& path, const CertificateVisitor& visit, const DamageReport& damaged = {});

// The same for every readable file in folder (symbolic links followed).
// False when the folder cannot be read.
bool ForEachPemCertificateIn(
    const std::string& folder, const CertificateVisitor& visit, const DamageReport& damaged = {});

// The encoded subject and issuer Names (tag and length included) of a DER
// certificate: a certificate's issuer is byte for byte its issuer's subject.
// Empty when der is not a well-formed certificate as far as the subject.
std::span<const unsigned char> CertificateSubject(std::span<const unsigned char> der);
std::span<const unsigned char> CertificateIssuer(std::span<const unsigned char> der);

} // namespace zarn
