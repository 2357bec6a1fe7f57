// Requests through a proxy, taken from the session's arguments or from the
// environment: the absolute URL, the proxy's own credentials, the bypass list,
// and settings that cannot be used.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/ScriptedServer.h"
#include "unit/inet/FetchTestSupport.h"

namespace {

using zarn::test::ScopedEnv;
using zarn::test::Script;
using zarn::test::ScriptedServer;
using zarn::test::Step;

const char* const kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kProgramLines = "Accept: */*\r\nUser-Agent: MFC_Zarn_Sample\r\n";

std::string WithPort(std::string text, INTERNET_PORT port)
{
    const std::string mark = "{port}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), std::to_string(port));
    return text;
}

// The session as the program makes it (settings from the environment) or
// with the proxy given as arguments.
enum class Source { Environment, Arguments };

std::unique_ptr<CInternetSession> MakeSession(Source source, const std::string& proxy, const char* bypass)
{
    if (source == Source::Environment) {
        ScopedEnv httpProxy("http_proxy", proxy.c_str());
        ScopedEnv noProxy("no_proxy", bypass);
        return std::make_unique<CInternetSession>(zarn::test::kSessionAgent);
    }
    return std::make_unique<CInternetSession>(
        zarn::test::kSessionAgent, 1, INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), bypass);
}

class Proxy : public ::testing::Test {
protected:
    zarn::test::NoProxyEnvironment m_env;
};

struct ViaProxyCase {
    const char* name;
    Source source;
    std::string proxy; // {port}: the scripted proxy's port
    const char* bypass;
    std::string originHost; // never contacted
    INTERNET_PORT originPort;
    std::string object;
    std::string expected; // the request as the proxy receives it
};

void PrintTo(const ViaProxyCase& c, std::ostream* out)
{
    *out << c.name;
}

class ViaProxy : public Proxy, public ::testing::WithParamInterface<ViaProxyCase> { };

TEST_P(ViaProxy, RequestLineCarriesTheAbsoluteUrl)
{
    const ViaProxyCase& c = GetParam();
    ScriptedServer proxy(Script{true, {Step::Send(kOk)}});
    auto session = MakeSession(c.source, WithPort(c.proxy, proxy.Port()), c.bypass);
    auto r = zarn::test::SendGet(*session, c.originHost, c.originPort, c.object);

    DWORD status = 0;
    EXPECT_TRUE(r.file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 200u);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViaProxy,
    ::testing::Values(ViaProxyCase{"ArgumentsOriginPort", Source::Arguments, "http://127.0.0.1:{port}",
                          nullptr, "origin.test", 8080, "/p?q=1",
                          "GET http://origin.test:8080/p?q=1 HTTP/1.0\r\nHost: origin.test:8080\r\n"
                              + kProgramLines + "\r\n"},
        ViaProxyCase{"EnvironmentDefaultPort", Source::Environment, "http://127.0.0.1:{port}/", nullptr,
            "origin.test", 80, "/a b",
            "GET http://origin.test/a%20b HTTP/1.0\r\nHost: origin.test\r\n" + kProgramLines + "\r\n"},
        ViaProxyCase{"EnvironmentWithoutScheme", Source::Environment, "127.0.0.1:{port}", "", "origin.test",
            80, "/", "GET http://origin.test/ HTTP/1.0\r\nHost: origin.test\r\n" + kProgramLines + "\r\n"},
        ViaProxyCase{"ArgumentsUserInfo", Source::Arguments, "http://user:pass@127.0.0.1:{port}", nullptr,
            "origin.test", 80, "/",
            "GET http://origin.test/ HTTP/1.0\r\nHost: origin.test\r\n" + kProgramLines
                + "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
        // "p@ss:w" percent-encoded in the URL, as it must be.
        ViaProxyCase{"EnvironmentEncodedUserInfo", Source::Environment,
            "http://us%65r:p%40ss%3Aw@127.0.0.1:{port}", "other.test,.example.test", "origin.test", 80, "/",
            "GET http://origin.test/ HTTP/1.0\r\nHost: origin.test\r\n" + kProgramLines
                + "Proxy-Authorization: Basic dXNlcjpwQHNzOnc=\r\n\r\n"},
        ViaProxyCase{"BypassSuffixOnlyAtALabel", Source::Environment, "http://127.0.0.1:{port}", "test",
            "origintest", 80, "/",
            "GET http://origintest/ HTTP/1.0\r\nHost: origintest\r\n" + kProgramLines + "\r\n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct BypassCase {
    const char* name;
    Source source;
    const char* bypass;
    const char* host; // resolves to the scripted origin
};

void PrintTo(const BypassCase& c, std::ostream* out)
{
    *out << c.name;
}

class Bypass : public Proxy, public ::testing::WithParamInterface<BypassCase> { };

TEST_P(Bypass, GoesDirectWithoutTheProxyCredentials)
{
    const BypassCase& c = GetParam();
    ScriptedServer proxy(Script{true, {Step::Send(kOk)}});
    ScriptedServer origin(Script{true, {Step::Send(kOk)}});
    auto session
        = MakeSession(c.source, WithPort("http://user:pass@127.0.0.1:{port}", proxy.Port()), c.bypass);
    auto r = zarn::test::SendGet(*session, c.host, origin.Port(), "/direct");

    EXPECT_EQ(proxy.Connections(), 0u);
    const auto requests = origin.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
        "GET /direct HTTP/1.0\r\nHost: " + std::string(c.host) + ":" + std::to_string(origin.Port()) + "\r\n"
            + kProgramLines + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Bypass,
    ::testing::Values(BypassCase{"ExactAddress", Source::Environment, "127.0.0.1", "127.0.0.1"},
        BypassCase{"Star", Source::Arguments, "*", "127.0.0.1"},
        BypassCase{"ListWithBlanks", Source::Environment, "other.test , localhost", "localhost"},
        BypassCase{"PortAndCase", Source::Arguments, "other.test,LOCALHOST:99", "localhost"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(Proxy, UpperCaseBypassVariableIsReadWhenLowerCaseIsUnset)
{
    ScriptedServer proxy(Script{true, {Step::Send(kOk)}});
    ScriptedServer origin(Script{true, {Step::Send(kOk)}});
    ScopedEnv httpProxy("http_proxy", WithPort("http://127.0.0.1:{port}", proxy.Port()).c_str());
    ScopedEnv noProxy("NO_PROXY", "127.0.0.1");
    CInternetSession session(zarn::test::kSessionAgent);
    auto r = zarn::test::SendGet(session, "127.0.0.1", origin.Port(), "/");
    EXPECT_EQ(proxy.Connections(), 0u);
    EXPECT_EQ(origin.Requests().size(), 1u);
}

TEST_F(Proxy, ProxyAuthenticationDemandIsJustAStatus)
{
    ScriptedServer proxy(Script{true,
        {Step::Send("HTTP/1.0 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                    "Content-Length: 0\r\n\r\n")}});
    CInternetSession session(zarn::test::kSessionAgent, 1, INTERNET_OPEN_TYPE_PROXY,
        WithPort("127.0.0.1:{port}", proxy.Port()).c_str(), nullptr);
    auto r = zarn::test::SendGet(session, "origin.test", 80, "/");
    DWORD status = 0;
    EXPECT_TRUE(r.file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 407u);
    EXPECT_EQ(proxy.Connections(), 1u);
}

struct UnusableCase {
    const char* name;
    const char* setting;
};

void PrintTo(const UnusableCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnusableProxy : public Proxy, public ::testing::WithParamInterface<UnusableCase> { };

TEST_P(UnusableProxy, FailsTheSessionWithATextNamingTheSettingButNotThePassword)
{
    for (Source source : {Source::Environment, Source::Arguments}) {
        SCOPED_TRACE(source == Source::Environment ? "environment" : "arguments");
        const auto failure
            = zarn::test::CatchInetError([&] { MakeSession(source, GetParam().setting, nullptr); });
        ASSERT_TRUE(failure.has_value()) << "the setting was accepted";
        EXPECT_NE(failure->error, 0u);
        EXPECT_NE(failure->text.find("http_proxy"), std::string::npos) << failure->text;
        EXPECT_EQ(failure->text.find("hunter2"), std::string::npos) << failure->text;
        ASSERT_FALSE(failure->text.empty());
        EXPECT_EQ(failure->text.back(), '\n');
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableProxy,
    ::testing::Values(UnusableCase{"Https", "https://p:1"}, UnusableCase{"NoHost", "http://"},
        UnusableCase{"Socks", "socks5://proxy.test:1080"},
        UnusableCase{"HttpsWithPassword", "https://user:hunter2@p:1"},
        UnusableCase{"NoHostWithPassword", "http://user:hunter2@:8080"},
        UnusableCase{"BadPortWithPassword", "http://user:hunter2@p:99999"},
        UnusableCase{"SlashInPassword", "http://user:hunter2/x@p:1"},
        UnusableCase{"BadHost", "http://bad host:3128"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
