// The proxy that http_proxy names: absolute request targets, the proxy's own
// credentials, and settings that cannot be used.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "JobFixture.h"
#include "support/CaseName.h"
#include "support/Endpoints.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

std::string RequestLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n") + 2);
}

struct ProxyCase {
    const char* name;
    const char* userInfo;           // put before the proxy's host, "" for none
    const char* proxyAuthorization; // the header line expected, "" for none
};

class ProxyTest : public JobTest, public ::testing::WithParamInterface<ProxyCase> { };

TEST_P(ProxyTest, RequestGoesThroughTheProxy)
{
    const ProxyCase& c = GetParam();
    const std::string body = "via the proxy";
    ScriptedServer proxy(Script{true, {Step::Send(Reply200(body))}});
    WriteJob("http://origin.example:8080/dir/page.html");
    RunOptions options;
    options.env
        = {{"http_proxy", "http://" + std::string(c.userInfo) + "127.0.0.1:" + std::to_string(proxy.Port())}};
    ExpectCompleted(Run(options), 200, body);

    ASSERT_EQ(proxy.Requests().size(), 1u);
    const std::string request = proxy.Requests()[0];
    EXPECT_EQ(RequestLine(request), "GET http://origin.example:8080/dir/page.html HTTP/1.0\r\n");
    if (*c.proxyAuthorization)
        EXPECT_NE(request.find(std::string("\r\n") + c.proxyAuthorization + "\r\n"), std::string::npos)
            << request;
    else
        EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos) << request;
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyTest,
    ::testing::Values(ProxyCase{"Plain", "", ""},
        ProxyCase{"WithUserInfo", "puser:ppass@", "Proxy-Authorization: Basic cHVzZXI6cHBhc3M="}),
    ByName());

TEST_F(JobTest, NoProxyListBypassesTheProxy)
{
    ScriptedServer proxy(Script{true, {Step::Send(Reply200("from the proxy"))}});
    ScriptedServer origin(Script{true, {Step::Send(Reply200("direct"))}});
    WriteJob(origin.Url("/direct"));
    RunOptions options;
    options.env = {{"http_proxy", proxy.Url("")}, {"no_proxy", "127.0.0.1"}};
    ExpectCompleted(Run(options), 200, "direct");
    EXPECT_EQ(proxy.Connections(), 0u);
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_EQ(RequestLine(origin.Requests()[0]), "GET /direct HTTP/1.0\r\n");
}

// The runner's own environment never leaks into zarn's.
TEST_F(JobTest, ProxyOfTheCallingEnvironmentIsNotInherited)
{
    ScriptedServer origin(Script{true, {Step::Send(Reply200("direct"))}});
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    WriteJob(origin.Url("/"));
    RunResult r = Run();
    ::unsetenv("http_proxy");
    ExpectCompleted(r, 200, "direct");
}

class UnusableProxyTest : public JobTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(UnusableProxyTest, FailsNamingTheSetting)
{
    ScriptedServer origin(Script{true, {Step::Send(Reply200("never"))}});
    WriteJob(origin.Url("/"));
    RunOptions options;
    options.env = {{"http_proxy", GetParam()}};
    RunResult r = Run(options);
    ExpectInternetFailure(r, 12005, "");
    EXPECT_NE(r.err.find("http_proxy"), std::string::npos) << r.err;
    ExpectNoOutput();
    EXPECT_EQ(origin.Connections(), 0u) << "an unusable proxy is never bypassed";
}

INSTANTIATE_TEST_SUITE_P(Settings, UnusableProxyTest,
    ::testing::Values("https://proxy.example:3128", "http://", "ftp://proxy.example",
        "http://proxy.example:notaport", "http://proxy.example:70000"),
    [](const auto& p) { return CaseName(p.param, p.index); });

// A proxy that cannot be reached: the report as for any server, then a note
// naming the proxy, as the refusal of a tunnel does. The origin is never tried.
struct UnreachableProxyCase {
    const char* name;
    const char* address; // a refusing endpoint's; empty: a name that does not resolve
    bool https;
    std::string report;
};

class UnreachableProxyTest : public JobTest, public ::testing::WithParamInterface<UnreachableProxyCase> { };

TEST_P(UnreachableProxyTest, ReportNamesTheProxy)
{
    const UnreachableProxyCase& c = GetParam();
    ScriptedServer origin(Script{true, {Step::Send(Reply200("never"))}});
    std::optional<Endpoint> refusing;
    std::string proxy = "proxy.invalid:3128";
    if (*c.address != '\0') {
        try {
            refusing.emplace(EndpointState::Refused, c.address);
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        const std::string address(c.address);
        proxy = (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":"
            + std::to_string(refusing->Port());
    }
    WriteJob((c.https ? "https" : "http") + origin.Url("/").substr(4));
    RunOptions options;
    if (c.https)
        options.env = {{"ZARN_HTTPS", "1"}, {"https_proxy", "http://pu:pw@" + proxy}};
    else
        options.env = {{"http_proxy", "http://pu:pw@" + proxy}};
    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "\nError: " + c.report + "\n\nNote: the server that could not be reached is the proxy " + proxy + "\n");
    ExpectJobKept();
    EXPECT_EQ(origin.Connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Proxies, UnreachableProxyTest,
    ::testing::Values(
        UnreachableProxyCase{"Refusing", "127.0.0.1", false, "(12029) The connection to the server could not be made."},
        UnreachableProxyCase{"RefusingIpv6", "::1", false, "(12029) The connection to the server could not be made."},
        UnreachableProxyCase{"Unresolvable", "", false, "(12007) The server name could not be resolved."},
        UnreachableProxyCase{"RefusingTunnel", "127.0.0.1", true, "(12029) The connection to the server could not be made."}),
    ByName());

// A setting that hides its password behind what looks like a scheme or a
// port is refused, and the report shows it with the password masked and its
// control bytes escaped.
struct HostileProxyCase {
    const char* name;
    std::string setting;
    std::string shown;
};

class HostileProxyTest : public JobTest, public ::testing::WithParamInterface<HostileProxyCase> { };

TEST_P(HostileProxyTest, ReportMasksThePassword)
{
    const HostileProxyCase& c = GetParam();
    ScriptedServer origin(Script{true, {Step::Send(Reply200("never"))}});
    WriteJob(origin.Url("/"));
    RunOptions options;
    options.env = {{"http_proxy", c.setting}};
    RunResult r = Run(options);
    ExpectInternetFailure(r, 12005, "");
    EXPECT_EQ(r.err,
        "\nError: (12005) The proxy setting http_proxy='" + c.shown + "' is not a usable http URL\n\n");
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
    EXPECT_EQ(origin.Connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, HostileProxyTest,
    ::testing::Values(
        HostileProxyCase{"NoSchemeSlashesInPassword", "alice:s3cr3t://x@proxy:3128", "alice:****@proxy:3128"},
        HostileProxyCase{
            "PasswordLooksLikeAPort", "http://alice:3128/s3cr3t@proxy:3128", "http://alice:****@proxy:3128"},
        HostileProxyCase{"OtherScheme", "socks5://alice:s3cr3t@proxy:1080", "socks5://alice:****@proxy:1080"},
        HostileProxyCase{"ControlBytes", "http://alice:s3cr3t@pro\x1b[2Jxy\n:3128",
            "http://alice:****@pro\\x1B[2Jxy\\x0A:3128"}),
    ByName());

// Hosts in no_proxy, the proxy and its credentials never used for them. A
// final dot names the same host: "localhost." is in no_proxy=localhost, and
// "localhost" in no_proxy=localhost.; an address is in a range that holds it.
struct NoProxyCase {
    const char* name;
    const char* urlHost;
    const char* noProxy;
};

class NoProxyTest : public JobTest, public ::testing::WithParamInterface<NoProxyCase> { };

TEST_P(NoProxyTest, BypassesTheProxy)
{
    const NoProxyCase& c = GetParam();
    ScriptedServer proxy(Script{true, {Step::Send(Reply200("from the proxy"))}});
    ScriptedServer origin(Script{true, {Step::Send(Reply200("direct"))}});
    WriteJob("http://" + std::string(c.urlHost) + ":" + std::to_string(origin.Port()) + "/direct");
    RunOptions options;
    options.env = {{"http_proxy", "http://puser:ppass@127.0.0.1:" + std::to_string(proxy.Port())},
        {"no_proxy", c.noProxy}};
    RunResult r = Run(options);
    EXPECT_EQ(proxy.Connections(), 0u) << "the proxy was used for a host in no_proxy";
    // A resolver without DNS (glibc's hosts file) may not know "localhost.":
    // then the direct attempt fails, and still never goes to the proxy.
    if (r.exitCode != 0 && std::string_view(c.urlHost).back() == '.') {
        ExpectInternetFailure(r, 12007, "");
        return;
    }
    ExpectCompleted(r, 200, "direct");
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_EQ(origin.Requests()[0].find("Proxy-Authorization"), std::string::npos) << origin.Requests()[0];
}

INSTANTIATE_TEST_SUITE_P(Hosts, NoProxyTest,
    ::testing::Values(NoProxyCase{"DotInUrl", "localhost.", "localhost"},
        NoProxyCase{"DotInList", "localhost", "localhost."}, NoProxyCase{"DotInBoth", "localhost.", ".localhost."},
        NoProxyCase{"AddressRange", "127.0.0.1", "10.0.0.0/8, 127.0.0.0/8"}),
    ByName());

} // namespace
} // namespace zarn::test
