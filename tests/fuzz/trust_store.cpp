// A trust store file, as SSL_CERT_FILE may name anything: the PEM reader
// hands out only whole decoded blocks, and the names found in one lie
// inside it, both when they come from PEM and when the input is DER itself.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "FuzzCheck.h"
#include "tls/TrustStore.h"

namespace {

void CheckNames(std::span<const unsigned char> der)
{
    const auto subject = zarn::CertificateSubject(der);
    const auto issuer = zarn::CertificateIssuer(der);
    FUZZ_CHECK(subject.empty() == issuer.empty());
    for (const auto name : {subject, issuer}) {
        if (name.empty())
            continue;
        FUZZ_CHECK(name.data() >= der.data() && name.data() + name.size() <= der.data() + der.size());
        FUZZ_CHECK(name[0] == 0x30);
    }
    if (!subject.empty())
        FUZZ_CHECK(issuer.data() + issuer.size() <= subject.data()); // issuer comes first
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckNames(std::span(data, size));

    const int fd = ::memfd_create("store", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::size_t blocks = 0;
    std::size_t damaged = 0;
    const bool read = zarn::ForEachPemCertificate(
        path,
        [&](std::span<const unsigned char> der) {
            FUZZ_CHECK(!der.empty() && der.size() <= zarn::kMaxStoreCertificate);
            // Base64 packs 3 bytes in 4 characters: no block outgrows its text.
            FUZZ_CHECK(der.size() <= size * 3 / 4);
            CheckNames(der);
            ++blocks;
        },
        [&](const std::string& file) {
            FUZZ_CHECK(file == path);
            ++damaged;
        });
    FUZZ_CHECK(read);
    FUZZ_CHECK(damaged <= 1); // one warning per file, however many blocks are damaged
    FUZZ_CHECK(blocks <= size / 52); // the two markers alone take 52 bytes
    ::close(fd);
    return 0;
}
