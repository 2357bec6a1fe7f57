#include "http/Proxy.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <cstdlib>
#include <string>

namespace {

using zarn::InetError;
using zarn::ProxyConfig;
using zarn::ReadProxyConfig;

struct ParseCase {
    std::string setting;
    std::string host;
    bool ipv6Literal;
    INTERNET_PORT port;
    std::string credentials;
};

class ProxyParse : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ProxyParse, ReadsTheSettingLikeCurl)
{
    const ParseCase& c = GetParam();
    const ProxyConfig config = ReadProxyConfig(c.setting.c_str(), "localhost");
    EXPECT_TRUE(config.enabled);
    EXPECT_EQ(config.host, c.host);
    EXPECT_EQ(config.ipv6Literal, c.ipv6Literal);
    EXPECT_EQ(config.port, c.port);
    EXPECT_EQ(config.basicCredentials, c.credentials);
    EXPECT_EQ(config.noProxy, "localhost");
}

INSTANTIATE_TEST_SUITE_P(Settings, ProxyParse,
    ::testing::Values(ParseCase{"http://proxy.example", "proxy.example", false, 80, ""},
        ParseCase{"http://proxy.example/", "proxy.example", false, 80, ""},
        ParseCase{"HTTP://proxy.example:3128/", "proxy.example", false, 3128, ""},
        ParseCase{"http://proxy.example:/", "proxy.example", false, 80, ""},
        ParseCase{"proxy.example:8080", "proxy.example", false, 8080, ""},
        ParseCase{"proxy.example", "proxy.example", false, 80, ""},
        ParseCase{"  http://10.0.0.1:3128  ", "10.0.0.1", false, 3128, ""},
        ParseCase{"http://[::1]:3128", "::1", true, 3128, ""},
        ParseCase{"http://[2001:db8::1]/", "2001:db8::1", true, 80, ""},
        ParseCase{"http://bob:pw@p:3128", "p", false, 3128, "bob:pw"},
        ParseCase{"http://b%40x:p%3Aw%25@p", "p", false, 80, "b@x:p:w%"},
        ParseCase{"http://a:b@c@p", "p", false, 80, "a:b@c"},
        ParseCase{"http://bob@p", "p", false, 80, "bob:"}, ParseCase{"http://@p", "p", false, 80, ""},
        // A name that is not ASCII is used in its A-label form.
        ParseCase{"http://b\xC3\xBC"
                  "cher.test:3128",
            "xn--bcher-kva.test", false, 3128, ""},
        ParseCase{"B\xC3\x9C"
                  "CHER.test",
            "xn--bcher-kva.test", false, 80, ""},
        // The authority ends at a '#': what follows is no password.
        ParseCase{"u:12#s3cret@p", "u", false, 12, ""}),
    [](const auto& p) { return zarn::test::CaseName(p.param.setting, p.index); });

TEST(ProxyDisabled, EmptyOrMissingSettingDisablesTheProxy)
{
    for (const char* setting : {static_cast<const char*>(nullptr), "", "  "}) {
        const ProxyConfig config = ReadProxyConfig(setting, nullptr);
        EXPECT_FALSE(config.enabled);
        EXPECT_FALSE(config.Applies("example.com"));
        EXPECT_EQ(config.noProxy, "");
    }
}

class ProxyReject : public ::testing::TestWithParam<std::string> { };

TEST_P(ProxyReject, NamesTheSettingAndHidesThePassword)
{
    try {
        ReadProxyConfig(GetParam().c_str(), nullptr);
        FAIL() << "accepted " << GetParam();
    } catch (const InetError& error) {
        EXPECT_EQ(error.code, ERROR_INTERNET_INVALID_URL);
        EXPECT_NE(error.detail.find("http_proxy"), std::string::npos) << error.detail;
        EXPECT_EQ(error.detail.find("s3cret"), std::string::npos) << error.detail;
        EXPECT_EQ(error.detail.find('\n'), error.detail.size() - 1) << error.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ProxyReject,
    ::testing::Values("https://proxy.example:443", "socks5://u:s3cret@proxy.example:1080",
        "socks5h:proxy.example", "http://", "http://u:s3cret@", "http://u:s3cret@:3128",
        "http://u:s3cret@p:0", "http://u:s3cret@p:65536", "http://u:s3cret@p:80x", "http://u:s3/cret@p",
        "http://u:s3cret%zz@p", "http://[::1", "http://[zz]:1", "http://p q:3128", "http://p\n:3128", ":3128",
        "u:s3cret://x@p:3128", "http://u:3128/s3cret@p:3128", "u:1x#s3cret@p", "http://p:3128/@q:1"),
    [](const auto& p) { return zarn::test::CaseName(p.param, p.index); });

TEST(ProxyRejectText, ShowsTheSettingWithoutItsPassword)
{
    try {
        ReadProxyConfig("ftp://bob:s3cret@proxy.example:21", nullptr);
        FAIL();
    } catch (const InetError& error) {
        EXPECT_EQ(error.detail,
            "The proxy setting http_proxy='ftp://bob:****@proxy.example:21' is not a usable "
            "http URL\n");
    }
}

TEST(ProxyRejectText, LongSettingIsCutAfterItsPasswordIsMasked)
{
    const std::string setting = "http://u:s3cret@" + std::string(300, 'h') + ":1x";
    try {
        ReadProxyConfig(setting.c_str(), nullptr);
        FAIL();
    } catch (const InetError& error) {
        EXPECT_EQ(error.detail,
            "The proxy setting http_proxy='http://u:****@" + std::string(256 - 14, 'h')
                + "...' is not a usable http URL\n");
    }
}

TEST(ProxyRejectText, SaysWhyANameThatIsNotAsciiCannotBeUsed)
{
    try {
        ReadProxyConfig("http://bob:s3cret@b\xFC"
                        "cher.test:3128",
            nullptr);
        FAIL();
    } catch (const InetError& error) {
        EXPECT_EQ(error.detail,
            "The proxy setting http_proxy='http://bob:****@b\xFC"
            "cher.test:3128' is not a usable http URL\n"
            "Note: the host name 'b\xFC"
            "cher.test' cannot be converted to ASCII: it is not valid UTF-8\n");
    }
}

struct AppliesCase {
    std::string noProxy;
    std::string host;
    bool applies;
};

class ProxyApplies : public ::testing::TestWithParam<AppliesCase> { };

TEST_P(ProxyApplies, BypassesHostsInNoProxy)
{
    const AppliesCase& c = GetParam();
    const ProxyConfig config = ReadProxyConfig("http://proxy:3128", c.noProxy.c_str());
    EXPECT_EQ(config.Applies(c.host), c.applies) << c.noProxy << " / " << c.host;
}

INSTANTIATE_TEST_SUITE_P(Lists, ProxyApplies,
    ::testing::Values(AppliesCase{"", "example.com", true}, AppliesCase{"example.com", "example.com", false},
        AppliesCase{"example.com", "www.example.com", false},
        AppliesCase{"example.com", "badexample.com", true},
        AppliesCase{"example.com", "example.com.evil", true},
        AppliesCase{".example.com", "example.com", false},
        AppliesCase{".example.com", "a.b.example.com", false},
        AppliesCase{"www.example.com", "example.com", true},
        AppliesCase{"EXAMPLE.com", "www.Example.COM", false}, AppliesCase{"*", "anything.example", false},
        AppliesCase{"a.test, *", "anything.example", false},
        AppliesCase{"*.example.com", "www.example.com", true},
        AppliesCase{" a.test ,\texample.com ", "example.com", false},
        AppliesCase{"a.test,,b.test", "example.com", true},
        AppliesCase{"example.com:8080", "example.com", false}, AppliesCase{"127.0.0.1", "127.0.0.1", false},
        AppliesCase{"127.0.0.1", "127.0.0.10", true}, AppliesCase{"::1", "::1", false},
        AppliesCase{"[::1]:80", "::1", false}, AppliesCase{"[::1]", "[::1]", false},
        AppliesCase{"::1", "::2", true},
        // A final dot names the same host, on either side.
        AppliesCase{"localhost", "localhost.", false}, AppliesCase{"localhost.", "localhost", false},
        AppliesCase{"localhost.", "localhost.", false}, AppliesCase{"example.com.", "www.example.com", false},
        AppliesCase{".example.com.", "a.example.com.", false},
        AppliesCase{"example.com", "www.example.com.", false},
        AppliesCase{"example.com.:8080", "example.com", false},
        AppliesCase{"example.com.", "badexample.com.", true}, AppliesCase{"localhost", "localhost..", true},
        AppliesCase{".", "example.com.", true}, AppliesCase{"com.", "example.com", false},
        // An entry that is not ASCII is compared in its A-label form, as the host is.
        AppliesCase{"b\xC3\xBC"
                    "cher.test",
            "xn--bcher-kva.test", false},
        AppliesCase{".B\xC3\x9C"
                    "CHER.test.:8080",
            "www.xn--bcher-kva.test", false},
        AppliesCase{"b\xC3\xBC"
                    "cher.test",
            "bucher.test", true},
        AppliesCase{"\xEF\xBD\x85\xEF\xBD\x98\xEF\xBC\x8E\xEF\xBD\x83\xEF\xBD\x8F", "ex.co", false},
        // One that cannot be converted matches nothing.
        AppliesCase{"\xE2\x98\x83.test, b\xFC.test", "xn--n3h.test", true},
        // Address ranges in CIDR form, for hosts given as addresses.
        AppliesCase{"127.0.0.0/8", "127.0.0.1", false}, AppliesCase{"127.0.0.0/8", "128.0.0.1", true},
        AppliesCase{"a.test, 10.1.2.0/23", "10.1.3.255", false}, AppliesCase{"10.1.2.0/23", "10.1.4.0", true},
        AppliesCase{"10.1.2.0/23", "10.1.1.255", true}, AppliesCase{"127.0.0.1/8", "127.200.0.9", false},
        AppliesCase{"0.0.0.0/0", "192.0.2.1", false}, AppliesCase{"192.0.2.1/32", "192.0.2.1", false},
        AppliesCase{"192.0.2.1/32", "192.0.2.2", true}, AppliesCase{"::/64", "::1", false},
        AppliesCase{"::/64", "[::1]", false}, AppliesCase{"::/64", "0:0:0:1::1", true},
        AppliesCase{"::1/128", "::1", false}, AppliesCase{"::1/128", "::2", true},
        AppliesCase{"[fe80::]/10", "febf::1", false}, AppliesCase{"fe80::/10", "fec0::1", true},
        // A host written as the C library reads an address, which the
        // connection then goes to: hex, or fewer than four parts.
        AppliesCase{"127.0.0.0/8", "0x7f.0.0.1", false}, AppliesCase{"127.0.0.0/8", "0x7f000001", false},
        AppliesCase{"127.0.0.0/8", "0x7f.1", false}, AppliesCase{"127.0.0.0/8", "0x80.0.0.1", true},
        // Never a name, nor an address of the other family, nor a bad range.
        AppliesCase{"127.0.0.0/8", "localhost", true}, AppliesCase{"127.0.0.0/8", "::ffff:127.0.0.1", true},
        AppliesCase{"::/0", "127.0.0.1", true}, AppliesCase{"0.0.0.0/0", "::1", true},
        AppliesCase{"127.0.0.0/33", "127.0.0.1", true}, AppliesCase{"::/129", "::1", true},
        AppliesCase{"127.0.0.0/", "127.0.0.1", true}, AppliesCase{"127.0.0.0/8x", "127.0.0.1", true},
        AppliesCase{"127.0.0.0/-8", "127.0.0.1", true}, AppliesCase{"127.0.0/8", "127.0.0.1", true}),
    [](const auto& p) { return zarn::test::CaseName(p.param.noProxy + " for " + p.param.host, p.index); });

TEST(ProxyEnvironment, ReadsLowerCaseProxyAndEitherNoProxy)
{
    ::setenv("HTTP_PROXY", "http://upper.example:1", 1);
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    ::setenv("NO_PROXY", "upper.test", 1);
    EXPECT_FALSE(zarn::ReadProxyConfigFromEnvironment().enabled);

    ::setenv("http_proxy", "http://lower.example:2", 1);
    ProxyConfig config = zarn::ReadProxyConfigFromEnvironment();
    EXPECT_EQ(config.host, "lower.example");
    EXPECT_EQ(config.port, 2);
    EXPECT_EQ(config.noProxy, "upper.test");

    ::setenv("no_proxy", "lower.test", 1);
    config = zarn::ReadProxyConfigFromEnvironment();
    EXPECT_EQ(config.noProxy, "lower.test");

    for (const char* name : {"HTTP_PROXY", "http_proxy", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
}

// For https: https_proxy, else HTTPS_PROXY (no CGI client can set that one);
// never http_proxy; no_proxy as for http; an unusable one named as it was given.
TEST(ProxyEnvironment, HttpsReadsEitherHttpsProxyAndNeverHttpProxy)
{
    ::setenv("http_proxy", "http://plain.example:1", 1);
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::setenv("no_proxy", "inside.test", 1);
    EXPECT_FALSE(zarn::ReadHttpsProxyConfigFromEnvironment().enabled);

    ::setenv("HTTPS_PROXY", "http://upper.example:3", 1);
    ProxyConfig config = zarn::ReadHttpsProxyConfigFromEnvironment();
    EXPECT_EQ(config.host, "upper.example");
    EXPECT_EQ(config.noProxy, "inside.test");

    ::setenv("https_proxy", "http://lower.example:4", 1);
    EXPECT_EQ(zarn::ReadHttpsProxyConfigFromEnvironment().host, "lower.example");

    ::unsetenv("https_proxy");
    ::setenv("HTTPS_PROXY", "ftp://upper.example", 1);
    try {
        zarn::ReadHttpsProxyConfigFromEnvironment();
        ADD_FAILURE() << "an ftp proxy was taken";
    } catch (const InetError& error) {
        EXPECT_EQ(
            error.detail, "The proxy setting HTTPS_PROXY='ftp://upper.example' is not a usable http URL\n");
    }

    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy"}) {
        ::unsetenv(name);
    }
}

} // namespace
