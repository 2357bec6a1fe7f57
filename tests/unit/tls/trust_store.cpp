/*
 * Tests the trust-store helpers: reading PEM files into DER certificates one by one, taking the
 * raw issuer and subject bytes out of DER, walking a folder of certificate files, and loading the
 * GnuTLS library at run time. One TestCertificates set is built for the whole suite before its
 * first test and deleted after its last, and every test reads its certificates or writes its
 * scratch files in that set's folder. ReadPem and One turn a PEM file into owned byte vectors, so
 * certificates and names can be compared by value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/TestCertificates.h"
#include "tls/GnuTls.h"
#include "tls/TrustStore.h"

using namespace zarn;
using namespace zarn::test;

namespace {

namespace fs = std::filesystem;
using Der = std::vector<unsigned char>;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the caller reads it back.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened fails the calling test through the EXPECT but still returns
// whatever was collected, often nothing.
std::vector<Der> ReadPem(const fs::path& path)
{
    std::vector<Der> found;
    EXPECT_TRUE(ForEachPemCertificate(path.string(), [&](std::span<const unsigned char> der) {
        found.emplace_back(der.begin(), der.end());
    })) << path;
    return found;
}

// Copies the span into an owned vector, so two names can be compared with == after their source
// buffers are gone.
Der Bytes(std::span<const unsigned char> span)
{
    return Der(span.begin(), span.end());
}

class TrustStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_certificates = new TestCertificates; }
    static void TearDownTestSuite() { delete s_certificates; }
    static const TestCertificates& Certificates() { return *s_certificates; }

    // Expects the named file to hold exactly one certificate; an empty result is returned instead
    // of indexing, so later comparisons fail rather than crash.
    Der One(const std::string& name)
    {
        const auto all = ReadPem(Certificates().Certificate(name));
        EXPECT_EQ(all.size(), 1u) << name;
        return all.empty() ? Der() : all.front();
    }

private:
    static inline TestCertificates* s_certificates = nullptr;
};

TEST_F(TrustStoreTest, AnIssuerIsItsIssuersSubjectByteForByte)
{
    const auto ca = ReadPem(Certificates().CaCertificate());
    ASSERT_EQ(ca.size(), 1u);
    const Der caSubject = Bytes(CertificateSubject(ca[0]));
    ASSERT_FALSE(caSubject.empty());
    EXPECT_EQ(Bytes(CertificateIssuer(ca[0])), caSubject); // a root issues itself

    for (const std::string& name : TestCertificates::Names()) {
        const Der der = One(name);
        const Der issuer = Bytes(CertificateIssuer(der));
        const Der subject = Bytes(CertificateSubject(der));
        ASSERT_FALSE(issuer.empty()) << name;
        ASSERT_FALSE(subject.empty()) << name;
        // The self-signed certificate names itself as issuer; every other name must be issued by
        // the test CA and carry a subject of its own.
        if (name == "selfsigned") {
            EXPECT_EQ(issuer, subject);
        } else {
            EXPECT_EQ(issuer, caSubject) << name;
            EXPECT_NE(subject, caSubject) << name;
        }
    }
}

TEST_F(TrustStoreTest, EveryCertificateOfTheSystemBundleIsRead)
{
    const std::string text = ReadText(kSystemTrustBundle);
    size_t blocks = 0;
    // Searching from at + 1 steps past the marker just found, so each BEGIN line is counted once.
    for (size_t at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = text.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++blocks;
    ASSERT_GT(blocks, 0u);

    const auto found = ReadPem(kSystemTrustBundle);
    EXPECT_EQ(found.size(), blocks);
    for (const Der& der : found)
        EXPECT_FALSE(CertificateSubject(der).empty());
}

TEST_F(TrustStoreTest, MalformedBlocksAreSkippedAndTheRestIsRead)
{
    const std::string good = ReadText(Certificates().Certificate("good"));
    const std::string other = ReadText(Certificates().Certificate("other"));
    // Puts a CR before each LF, so the second good certificate is stored with CR LF line endings.
    std::string crlf;
    for (const char c : other) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    // The base64 lines between the BEGIN line and the END marker, each with its newline; the BEGIN
    // line ends at the first '\n'.
    const std::string body = good.substr(good.find('\n') + 1, good.find("-----END") - good.find('\n') - 1);
    // Only good and the CR LF copy of other are whole blocks. The 65-character cut block is
    // followed straight away by other's BEGIN line, which must start a fresh block rather than
    // spoil it.
    const std::string text = "Some text before\n"
        + good                                                                      // read
        + "-----BEGIN CERTIFICATE-----\nMII*bad*\n-----END CERTIFICATE-----\n"   // a bad character
        + "-----BEGIN CERTIFICATE-----\n" + std::string(5000, 'A') + "\n-----END CERTIFICATE-----\n" // too long a line
        + "-----BEGIN TRUSTED CERTIFICATE-----\n" + body + "-----END TRUSTED CERTIFICATE-----\n" // not plain PEM
        + "-----BEGIN CERTIFICATE-----\n" + body.substr(0, 65)                       // cut, then a new block
        + crlf                                                                      // read, CR LF
        + "-----BEGIN CERTIFICATE-----\n" + body;                                   // no end
    const fs::path path = Certificates().Folder() / "mixed.pem";
    WriteText(path, text);

    const auto found = ReadPem(path);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], One("good"));
    EXPECT_EQ(found[1], One("other"));
}

TEST_F(TrustStoreTest, ADamagedBlockIsReportedOncePerFile)
{
    const std::string good = ReadText(Certificates().Certificate("good"));
    const std::string body = good.substr(good.find('\n') + 1, good.find("-----END") - good.find('\n') - 1);
    const std::string begin = "-----BEGIN CERTIFICATE-----\n";
    const std::string end = "-----END CERTIFICATE-----\n";
    struct Case {
        const char* what;
        std::string text;
        bool damaged;
    };
    const Case cases[] = {
        {"whole certificates and text between", "text\n" + good + "more text\n" + good, false},
        {"the system's bundle", ReadText(kSystemTrustBundle), false},
        {"a kind of block not read", "-----BEGIN TRUSTED CERTIFICATE-----\nMII*\n-----END TRUSTED CERTIFICATE-----\n" + good,
            false},
        {"a bad character", good + begin + "MII*bad*\n" + end, true},
        {"too long a line", begin + std::string(5000, 'A') + "\n" + end + good, true},
        {"cut, then a new block", begin + body.substr(0, 65) + good, true},
        {"no end", good + begin + body, true},
        {"empty", begin + end + good, true},
        {"two damaged blocks", begin + end + begin + "*\n" + end, true},
    };
    const fs::path path = Certificates().Folder() / "damaged.pem";
    for (const Case& c : cases) {
        WriteText(path, c.text);
        std::vector<std::string> reports;
        // The third callback receives the path of a file that holds damaged blocks. The cases
        // expect at most one report per file, even with two damaged blocks, and none for TRUSTED
        // blocks, which are simply not read.
        EXPECT_TRUE(ForEachPemCertificate(
            path.string(), [](std::span<const unsigned char>) {},
            [&](const std::string& file) { reports.push_back(file); }))
            << c.what;
        EXPECT_EQ(reports, c.damaged ? std::vector<std::string>{path.string()} : std::vector<std::string>{}) << c.what;
    }
}

TEST_F(TrustStoreTest, ACutCertificateHasNoSubject)
{
    const Der der = One("good");
    ASSERT_FALSE(CertificateSubject(der).empty());
    // Every length from 0 up to one byte short of the whole certificate must give no subject.
    for (size_t n = 0; n < der.size(); ++n)
        ASSERT_TRUE(CertificateSubject(std::span(der.data(), n)).empty()) << n;
    // The outer length made larger than what is there.
    Der longer = der;
    // In DER, 0x84 announces four length bytes, so the outer length is taken from the bytes that
    // follow and runs past the end of the buffer.
    longer[1] = 0x84;
    EXPECT_TRUE(CertificateSubject(longer).empty());
}

TEST_F(TrustStoreTest, WhatIsNotARegularFileIsNotRead)
{
    const fs::path fifo = Certificates().Folder() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto ignore = [](std::span<const unsigned char>) {};
    // Opening a FIFO for reading would block until a writer appears, so the function must refuse
    // it without opening it.
    EXPECT_FALSE(ForEachPemCertificate(fifo.string(), ignore)); // and does not wait for a writer
    EXPECT_FALSE(ForEachPemCertificate(Certificates().Folder().string(), ignore));
    EXPECT_FALSE(ForEachPemCertificate((Certificates().Folder() / "none").string(), ignore));

    // In a folder each regular file counts once, through links too; the FIFO does not.
    const fs::path folder = Certificates().Folder() / "store";
    fs::create_directories(folder);
    fs::copy_file(Certificates().CaCertificate(), folder / "ca.pem");
    fs::create_symlink(Certificates().Certificate("good"), folder / "link.pem");
    fs::create_symlink(fifo, folder / "fifo.pem");
    // Points at ca.pem, so the same file is reached twice. The expected count of 2 is ca.pem plus
    // the good certificate behind link.pem; the FIFO link adds nothing.
    fs::create_symlink(folder / "ca.pem", folder / "1a2b3c4d.0"); // a hash link: read once
    size_t count = 0;
    EXPECT_TRUE(ForEachPemCertificateIn(folder.string(), [&](std::span<const unsigned char>) { ++count; }));
    EXPECT_EQ(count, 2u);
}

TEST(GnuTlsLibrary, AMissingLibraryIsReportedNotFatal)
{
    std::string whyNot;
    // A failed load returns null and puts the library name into whyNot, instead of ending the
    // process.
    EXPECT_EQ(OpenGnuTls("libgnutls-not-there.so.30", whyNot), nullptr);
    EXPECT_NE(whyNot.find("libgnutls-not-there.so.30"), std::string::npos) << whyNot;

    const auto lib = OpenGnuTls(kGnuTlsLibrary, whyNot);
    ASSERT_NE(lib, nullptr) << whyNot;
    // gnutls_check_version returns non-null only when the loaded library is at least the given
    // version.
    EXPECT_NE(lib->gnutls_check_version("3.6.5"), nullptr);
}

} // namespace
