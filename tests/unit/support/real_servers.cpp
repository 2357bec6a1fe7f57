#include "support/RealServers.h"

#include <gtest/gtest.h>
#include <nettle/md5.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using zarn::test::RawHttpGet;

std::string Md5Hex(const std::string& text)
{
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    std::string hex;
    for (std::uint8_t byte : digest) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

std::string Parameter(const std::string& head, const std::string& name)
{
    const std::string key = name + "=\"";
    const size_t start = head.find(key);
    if (start == std::string::npos) {
        return {};
    }
    const size_t from = start + key.size();
    return head.substr(from, head.find('"', from) - from);
}

TEST(RealServers, NginxServesFilesAndGuardsBasic)
{
    zarn::test::NginxServer server({.extraConfig = "location = /empty { return 204; }"});
    server.WriteFile("page.html", "<p>hello</p>");
    server.WriteFile("basic/secret.txt", "hidden");

    const auto page = RawHttpGet(server.Port(), "/page.html");
    EXPECT_EQ(page.status, 200) << page.head;
    EXPECT_EQ(page.body, "<p>hello</p>");

    const auto denied = RawHttpGet(server.Port(), "/basic/secret.txt");
    EXPECT_EQ(denied.status, 401) << denied.head;
    EXPECT_NE(denied.head.find("WWW-Authenticate: Basic realm=\"zarn basic\""), std::string::npos)
        << denied.head;
    EXPECT_EQ(denied.body.find("hidden"), std::string::npos);

    // "alice:secret" in base64.
    const auto allowed
        = RawHttpGet(server.Port(), "/basic/secret.txt", "Authorization: Basic YWxpY2U6c2VjcmV0\r\n");
    EXPECT_EQ(allowed.status, 200) << allowed.head;
    EXPECT_EQ(allowed.body, "hidden");

    EXPECT_EQ(RawHttpGet(server.Port(), "/missing.html").status, 404);
    EXPECT_EQ(RawHttpGet(server.Port(), "/empty").status, 204);
}

TEST(RealServers, LighttpdServesFilesAndGuardsDigest)
{
    zarn::test::LighttpdServer server;
    server.WriteFile("page.html", "plain page");
    server.WriteFile("digest/secret.txt", "hidden");

    const auto page = RawHttpGet(server.Port(), "/page.html");
    EXPECT_EQ(page.status, 200) << page.head;
    EXPECT_EQ(page.body, "plain page");

    const auto denied = RawHttpGet(server.Port(), "/digest/secret.txt");
    EXPECT_EQ(denied.status, 401) << denied.head;
    EXPECT_NE(denied.head.find("WWW-Authenticate: Digest realm=\"zarn digest\""), std::string::npos)
        << denied.head;

    // The htdigest file must hold what a client derives from user, realm and password.
    const std::string nonce = Parameter(denied.head, "nonce");
    ASSERT_FALSE(nonce.empty()) << denied.head;
    const std::string uri = "/digest/secret.txt";
    const std::string ha1 = Md5Hex("bob:zarn digest:secret");
    const std::string ha2 = Md5Hex("GET:" + uri);
    const std::string response = Md5Hex(ha1 + ":" + nonce + ":00000001:0a1b2c3d:auth:" + ha2);
    const auto allowed = RawHttpGet(server.Port(), uri,
        "Authorization: Digest username=\"bob\", realm=\"zarn digest\", nonce=\"" + nonce + "\", uri=\"" + uri
            + "\", qop=auth, nc=00000001, cnonce=\"0a1b2c3d\", response=\"" + response + "\"\r\n");
    EXPECT_EQ(allowed.status, 200) << allowed.head;
    EXPECT_EQ(allowed.body, "hidden");

    EXPECT_EQ(RawHttpGet(server.Port(), "/missing.html").status, 404);
}

TEST(RealServers, AServerThatCannotStartFailsWithItsLog)
{
    try {
        zarn::test::NginxServer server({.extraConfig = "no_such_directive on;"});
        FAIL() << "started with a broken configuration";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("nginx-light"), std::string::npos) << text;
        EXPECT_NE(text.find("no_such_directive"), std::string::npos) << text;
    }
}

TEST(RealServers, StoppingRemovesTheFolderAndFreesThePort)
{
    std::filesystem::path folder;
    std::uint16_t port = 0;
    {
        zarn::test::NginxServer server;
        folder = server.Folder();
        port = server.Port();
        ASSERT_TRUE(std::filesystem::exists(folder));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(RawHttpGet(port, "/", {}, 1000).status, 0);
}

} // namespace
