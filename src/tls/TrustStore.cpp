/*
 * Finds the PEM certificates in trust-store files and folders, and reads the issuer and subject
 * names out of their DER. ForEachPemCertificate opens a regular file and reads it in 16 KiB
 * chunks, up to kMaxStoreFile, feeding each chunk to a PemScanner. The scanner gathers lines,
 * decodes the base64 between BEGIN and END markers into one reused buffer and passes each complete
 * block to the visitor; Finish then reports whether any block was skipped. ForEachPemCertificateIn
 * does this for each regular file in a folder. CertificateSubject and CertificateIssuer walk a
 * certificate's outer TLVs with ReadTlv.
 */
#include "tls/TrustStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/Descriptor.h"

namespace zarn {

namespace {

// A store file larger than this is read only this far: a bundle is some
// hundred KiB, and a wrong setting must not keep a job reading for long.
constexpr off_t kMaxStoreFile = 64 * 1024 * 1024;
// PEM lines are 64 characters; anything far longer is not PEM.
constexpr size_t kMaxPemLine = 1024;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Maps a standard base64 character to its 6-bit value and any other byte to -1; Decode handles '='
// itself.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes the certificate blocks of a PEM text fed to it in pieces.
class PemScanner {
public:
    // The visitor is held by reference, so it must outlive the scanner. The buffer is allocated
    // once, uninitialised, and reused for every block.
    explicit PemScanner(const CertificateVisitor& visit)
        : m_visit(visit)
        , m_der(std::make_unique_for_overwrite<unsigned char[]>(kMaxStoreCertificate))
    {
    }

    // A chunk may end mid-line, so the partial line waits in m_line for its '\n'. Bytes past
    // kMaxPemLine are dropped but mark the line too long, so that line can match neither marker.
    void Feed(const char* data, size_t length)
    {
        for (size_t i = 0; i < length; ++i) {
            const char c = data[i];
            if (c == '\n') {
                EndLine();
            } else if (m_line.size() < kMaxPemLine) {
                m_line.push_back(c);
            } else {
                m_lineTooLong = true;
            }
        }
    }

    // True when a certificate block was skipped: malformed, too large or cut short.
    bool Finish()
    {
        // Handles a last line that has no '\n'. A state other than Outside means the text ended
        // inside a block.
        EndLine();
        return m_damaged || m_state != State::Outside;
    }

private:
    enum class State { Outside, Inside, Skipping };

    void EndLine()
    {
        std::string_view line(m_line);
        // Stripping trailing CR and blanks lets CRLF files and padded markers still match.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (!m_lineTooLong && line == kBegin) {
            // A second BEGIN before an END abandons the open block and counts as damage.
            m_damaged = m_damaged || m_state != State::Outside; // a block with no end
            m_state = State::Inside;
            m_size = 0;
            m_bits = 0;
            m_bitCount = 0;
            m_padded = false;
        } else if (!m_lineTooLong && line == kEnd) {
            // Fewer than 6 bits left over means the text ended on a whole byte or a valid partial
            // group. For example, "QUJD" leaves 0 bits, but "QUJDR" leaves 6 bits from R, so it is
            // damaged. The span points into m_der, which the next block overwrites.
            if (m_state == State::Inside && m_size > 0 && m_bitCount < 6)
                m_visit(std::span<const unsigned char>(m_der.get(), m_size));
            else if (m_state != State::Outside)
                m_damaged = true;
            m_state = State::Outside;
        } else if (m_state == State::Inside) {
            // From Skipping, lines are ignored until END, which records the damage and returns to
            // Outside.
            if (m_lineTooLong || !Decode(line))
                m_state = State::Skipping;
        }
        m_line.clear();
        m_lineTooLong = false;
    }

    bool Decode(std::string_view line)
    {
        for (const char ch : line) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == ' ' || c == '\t')
                continue;
            // Once '=' is seen, any later alphabet character fails the block. The leftover bits
            // are discarded so the check at END accepts them.
            if (c == '=') {
                m_padded = true;
                m_bitCount = 0; // the bits left over are padding
                continue;
            }
            const int value = Base64Value(c);
            if (value < 0 || m_padded)
                return false;
            // Masking after each output keeps m_bits below 2^13. For example, "Q" (16) then "U"
            // (20) give 12 bits; the output is 0x41 and the low 4 bits are kept.
            m_bits = (m_bits << 6) | static_cast<unsigned>(value);
            m_bitCount += 6;
            if (m_bitCount >= 8) {
                m_bitCount -= 8;
                // A block that would grow past kMaxStoreCertificate fails here, before the write.
                if (m_size == kMaxStoreCertificate)
                    return false;
                m_der[m_size++] = static_cast<unsigned char>(m_bits >> m_bitCount);
                m_bits &= (1U << m_bitCount) - 1;
            }
        }
        return true;
    }

    const CertificateVisitor& m_visit;
    std::unique_ptr<unsigned char[]> m_der;
    size_t m_size = 0;
    unsigned m_bits = 0;
    int m_bitCount = 0;
    bool m_padded = false;
    State m_state = State::Outside;
    bool m_damaged = false;
    std::string m_line;
    bool m_lineTooLong = false;
};

// One TLV of DER: tag, then the content [begin, end). Only the forms a
// certificate's outer structure uses: one-byte tags, definite lengths.
struct Tlv {
    unsigned char tag = 0;
    const unsigned char* start = nullptr; // the tag
    const unsigned char* begin = nullptr; // the content
    const unsigned char* end = nullptr;
};

// On success, advances p past the whole TLV. On failure, p and out may be partly advanced, and
// every caller then gives up. High tag numbers and indefinite lengths (0x80) are rejected. Long
// form allows 1 to 4 length bytes; for example, 30 82 01 0A gives a length of 266.
bool ReadTlv(const unsigned char*& p, const unsigned char* limit, Tlv& out)
{
    if (limit - p < 2)
        return false;
    out.start = p;
    out.tag = p[0];
    if ((out.tag & 0x1F) == 0x1F)
        return false;
    size_t length = p[1];
    p += 2;
    if (length & 0x80) {
        const size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 4 || static_cast<size_t>(limit - p) < bytes)
            return false;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = (length << 8) | *p++;
    }
    if (length > static_cast<size_t>(limit - p))
        return false;
    out.begin = p;
    out.end = p + length;
    p = out.end;
    return true;
}

struct Names {
    std::span<const unsigned char> issuer;
    std::span<const unsigned char> subject;
};

// The span covers the tag and length bytes as well as the content.
std::span<const unsigned char> Whole(const Tlv& tlv)
{
    return {tlv.start, static_cast<size_t>(tlv.end - tlv.start)};
}

// Returns empty spans if any step fails. Each field is read within tbs.end, so a name cannot run
// past tbsCertificate.
Names CertificateNames(std::span<const unsigned char> der)
{
    // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL,
    //   serialNumber, signature, issuer, validity, subject, ... }, ... }
    constexpr unsigned char kSequence = 0x30;
    const unsigned char* p = der.data();
    const unsigned char* const limit = der.data() + der.size();
    Tlv certificate;
    Tlv tbs;
    if (!ReadTlv(p, limit, certificate) || certificate.tag != kSequence)
        return {};
    p = certificate.begin;
    if (!ReadTlv(p, certificate.end, tbs) || tbs.tag != kSequence)
        return {};
    p = tbs.begin;
    Tlv field;
    if (!ReadTlv(p, tbs.end, field))
        return {};
    // The [0] version tag, 0xA0, is optional; when it is present, the serial number is the next
    // field.
    if (field.tag == 0xA0 && !ReadTlv(p, tbs.end, field)) // version
        return {};
    Tlv signature;
    Tlv issuer;
    Tlv validity;
    Tlv subject;
    // Requires an INTEGER serial and then four SEQUENCEs in order; nothing after the subject is
    // read.
    if (field.tag != 0x02 // serialNumber
        || !ReadTlv(p, tbs.end, signature) || signature.tag != kSequence || !ReadTlv(p, tbs.end, issuer)
        || issuer.tag != kSequence || !ReadTlv(p, tbs.end, validity) || validity.tag != kSequence
        || !ReadTlv(p, tbs.end, subject) || subject.tag != kSequence)
        return {};
    return {Whole(issuer), Whole(subject)};
}

} // namespace

// An empty SSL_CERT_FILE is ignored, and empty SSL_CERT_DIR entries are skipped, so ":/a::/b"
// yields /a and /b. The system locations apply only when neither variable yields anything, for
// example when SSL_CERT_DIR is ":".
TrustStoreLocations TrustStoreFromEnvironment()
{
    TrustStoreLocations where;
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dirs = std::getenv("SSL_CERT_DIR");
    if (file != nullptr && *file != '\0')
        where.files.push_back({file, "SSL_CERT_FILE"});
    if (dirs != nullptr) {
        std::string_view rest(dirs);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view one = rest.substr(0, colon);
            if (!one.empty())
                where.folders.push_back({std::string(one), "SSL_CERT_DIR"});
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (where.files.empty() && where.folders.empty()) {
        where.files.push_back({kSystemTrustBundle});
        where.folders.push_back({kSystemTrustFolder});
    }
    return where;
}

bool ForEachPemCertificate(const std::string& path, const CertificateVisitor& visit, const DamageReport& damaged)
{
    // A FIFO named by mistake must not hang the job.
    const int fd = OpenToRead(path.c_str());
    if (fd < 0)
        return false;
    struct stat info {};
    // A path that opens but is not a regular file, such as a directory or device, is refused here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    PemScanner scanner(visit);
    char buffer[16 * 1024];
    off_t total = 0;
    bool ok = true;
    // Checking the total before each read stops reading near kMaxStoreFile. A block cut there
    // shows up as damage through Finish.
    while (total < kMaxStoreFile) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        total += n;
        scanner.Feed(buffer, static_cast<size_t>(n));
    }
    // Finish also runs after a read error, so a block cut by the error is reported as damage. The
    // return value reflects only the read error.
    const bool damage = scanner.Finish();
    ::close(fd);
    if (damage && damaged)
        damaged(path);
    return ok;
}

bool ForEachPemCertificateIn(const std::string& folder, const CertificateVisitor& visit, const DamageReport& damaged)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    // A hashed folder names each file twice or more (links by subject hash):
    // each file is read once.
    std::vector<std::pair<dev_t, ino_t>> read;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips ".", ".." and hidden files.
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        // stat follows symbolic links, so a link is read through its target and identified by that
        // target's device and inode.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const std::pair file(info.st_dev, info.st_ino);
        if (std::find(read.begin(), read.end(), file) != read.end())
            continue;
        read.push_back(file);
        // The result is ignored: an unreadable file is skipped, and the folder still returns true.
        ForEachPemCertificate(path, visit, damaged);
    }
    ::closedir(dir);
    return true;
}

std::span<const unsigned char> CertificateSubject(std::span<const unsigned char> der)
{
    return CertificateNames(der).subject;
}

std::span<const unsigned char> CertificateIssuer(std::span<const unsigned char> der)
{
    return CertificateNames(der).issuer;
}

} // namespace zarn
