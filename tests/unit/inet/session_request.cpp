// The request as it goes out on the wire, and the status of the reply.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/ScriptedServer.h"
#include "unit/inet/FetchTestSupport.h"

namespace {

using zarn::test::kRequestHeaders;
using zarn::test::Script;
using zarn::test::ScriptedServer;
using zarn::test::Step;

Script Replying(std::string reply)
{
    return Script{true, {Step::Send(std::move(reply))}};
}

class SessionRequest : public ::testing::Test {
protected:
    zarn::test::NoProxyEnvironment m_env;
};

struct HeaderAdd {
    std::string text;
    DWORD modifiers;
};

struct WireCase {
    const char* name;
    std::string object;
    std::vector<HeaderAdd> adds;
    std::string target;      // as it must appear in the request line
    std::string headerLines; // every line after Host, in order
};

std::vector<WireCase> WireCases()
{
    return {
        {"ProgramHeaders", "/dir/page.html?q=1&r=%41", {{kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW}},
            "/dir/page.html?q=1&r=%41", "Accept: */*\r\nUser-Agent: MFC_Zarn_Sample\r\n"},
        {"NoHeadersGivesSessionAgent", "/", {}, "/", "User-Agent: ZARN - MFC Sample App\r\n"},
        {"OwnAgentInAnyCaseSuppressesSessionAgent", "/", {{"user-agent: Own/1.0\r\n", HTTP_ADDREQ_FLAG_ADD}},
            "/", "user-agent: Own/1.0\r\n"},
        {"AddIfNewKeepsEarlierValue", "/",
            {{"Accept: text/html\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW},
                {kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW}},
            "/", "Accept: text/html\r\nUser-Agent: MFC_Zarn_Sample\r\n"},
        {"AddIfNewTwiceSendsEachLineOnce", "/",
            {{kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW}, {kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW}},
            "/", "Accept: */*\r\nUser-Agent: MFC_Zarn_Sample\r\n"},
        {"ReplaceChangesValueInPlace", "/",
            {{kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW},
                {"Accept: text/plain\r\n", HTTP_ADDREQ_FLAG_REPLACE}},
            "/", "Accept: text/plain\r\nUser-Agent: MFC_Zarn_Sample\r\n"},
        {"LastLineWithoutLineEnd", "/", {{"X-One: 1\r\nX-Two: 2", HTTP_ADDREQ_FLAG_ADD_IF_NEW}}, "/",
            "X-One: 1\r\nX-Two: 2\r\nUser-Agent: ZARN - MFC Sample App\r\n"},
        {"UnsafeObjectBytesEncoded", "/a b/\xE9t\xC3\xA9\nX-Evil: 1\r\n\tz\x7F",
            {{kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW}}, "/a%20b/%E9t%C3%A9%0AX-Evil:%201%0D%0A%09z%7F",
            "Accept: */*\r\nUser-Agent: MFC_Zarn_Sample\r\n"},
        {"EmptyObjectIsRoot", "", {}, "/", "User-Agent: ZARN - MFC Sample App\r\n"},
    };
}

void PrintTo(const WireCase& c, std::ostream* out)
{
    *out << c.name;
}

class RequestOnTheWire : public SessionRequest, public ::testing::WithParamInterface<WireCase> { };

TEST_P(RequestOnTheWire, BytesAreExactlyTheRequestLineHostAndHeldHeaders)
{
    const WireCase& c = GetParam();
    ScriptedServer server(Replying("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"));
    CInternetSession session(zarn::test::kSessionAgent);
    auto r = zarn::test::OpenGet(session, ScriptedServer::Host(), server.Port(), c.object);
    for (const auto& add : c.adds)
        r.file->AddRequestHeaders(add.text.c_str(), add.modifiers, -1);
    r.file->SendRequest();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string expected = "GET " + c.target
        + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n" + c.headerLines + "\r\n";
    EXPECT_EQ(requests[0], expected);
    // Nothing from the object may begin a header line of its own.
    EXPECT_EQ(requests[0].find("\nX-Evil"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestOnTheWire, ::testing::ValuesIn(WireCases()),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(AddRequestHeaders, AddIfNewReportsFalseWhenAnyLineWasPresent)
{
    CInternetSession session(zarn::test::kSessionAgent, 1, INTERNET_OPEN_TYPE_DIRECT);
    auto r = zarn::test::OpenGet(session, "127.0.0.1", 8080, "/");
    EXPECT_TRUE(r.file->AddRequestHeaders(kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1));
    EXPECT_FALSE(r.file->AddRequestHeaders(kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1));
    EXPECT_FALSE(r.file->AddRequestHeaders("accept: x\r\nX-New: 1\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1));
    EXPECT_TRUE(r.file->AddRequestHeaders("Accept: y\r\n", HTTP_ADDREQ_FLAG_REPLACE, -1));
    // The length limits the text: only the first line is taken.
    EXPECT_TRUE(r.file->AddRequestHeaders("X-Cut: 1\r\nAccept: z\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW, 10));
    EXPECT_FALSE(r.file->AddRequestHeaders(nullptr, HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1));
}

TEST_F(SessionRequest, VersionGoesIntoTheRequestLine)
{
    struct Case {
        int verb;
        const char* version;
        std::string line;
    };
    const std::vector<Case> cases = {
        {CHttpConnection::HTTP_VERB_GET, nullptr, "GET / HTTP/1.0"},
        {CHttpConnection::HTTP_VERB_GET, "", "GET / HTTP/1.0"},
        {CHttpConnection::HTTP_VERB_GET, "HTTP/1.1", "GET / HTTP/1.1"},
    };
    ScriptedServer server(Replying("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"));
    CInternetSession session(zarn::test::kSessionAgent);
    for (const Case& c : cases) {
        std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", server.Port()));
        std::unique_ptr<CHttpFile> file(connection->OpenRequest(c.verb, "/", nullptr, 1, nullptr, c.version));
        file->SendRequest();
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(requests[i].substr(0, requests[i].find("\r\n")), cases[i].line);
}

struct StatusCase {
    DWORD status;
    std::string extraHead; // header lines, each ended by CR LF
    std::string body;
};

void PrintTo(const StatusCase& c, std::ostream* out)
{
    *out << c.status;
}

class ReplyStatus : public SessionRequest, public ::testing::WithParamInterface<StatusCase> { };

TEST_P(ReplyStatus, IsReadAndNothingIsFollowedOrAnswered)
{
    const StatusCase& c = GetParam();
    const std::string reply = "HTTP/1.0 " + std::to_string(c.status) + " Whatever\r\n" + c.extraHead
        + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    ScriptedServer server(Replying(reply));
    CInternetSession session(zarn::test::kSessionAgent);
    auto r = zarn::test::SendGet(session, ScriptedServer::Host(), server.Port(), "/start");

    DWORD status = 0;
    EXPECT_TRUE(r.file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, c.status);

    std::string body;
    char buffer[1023];
    while (UINT n = r.file->Read(buffer, sizeof buffer))
        body.append(buffer, n);
    EXPECT_EQ(body, c.body);
    r.file->Close();

    // One connection and one request: no redirection followed, no credentials sent.
    EXPECT_EQ(server.Connections(), 1u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << requests[0];
}

INSTANTIATE_TEST_SUITE_P(Codes, ReplyStatus,
    ::testing::Values(StatusCase{200, "Content-Type: text/plain\r\n", "page"},
        StatusCase{302, "Location: /elsewhere\r\n", "moved"},
        StatusCase{401, "WWW-Authenticate: Basic realm=\"r\"\r\n", "denied"}, StatusCase{404, "", "not here"},
        StatusCase{407, "Proxy-Authenticate: Basic realm=\"p\"\r\n", "proxy says no"},
        StatusCase{500, "", "broken"}),
    [](const auto& testInfo) { return std::to_string(testInfo.param.status); });

TEST_F(SessionRequest, NoContentReplyHasAnEmptyBody)
{
    // A 204 has no body even when bytes follow its head.
    ScriptedServer server(Replying("HTTP/1.0 204 No Content\r\n\r\nstray"));
    CInternetSession session(zarn::test::kSessionAgent);
    auto r = zarn::test::SendGet(session, ScriptedServer::Host(), server.Port(), "/");
    DWORD status = 0;
    EXPECT_TRUE(r.file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 204u);
    char buffer[16];
    EXPECT_EQ(r.file->Read(buffer, sizeof buffer), 0u);
}

TEST_F(SessionRequest, RedirectionLocationIsReportedNotFollowed)
{
    ScriptedServer server(Replying("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/next\r\n\r\n"));
    CInternetSession session(zarn::test::kSessionAgent);
    auto r = zarn::test::SendGet(session, ScriptedServer::Host(), server.Port(), "/");
    DWORD status = 0;
    EXPECT_TRUE(r.file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 302u);
    EXPECT_EQ(server.Connections(), 1u);
}

TEST_F(SessionRequest, StatusBeforeSendIsNotAvailable)
{
    CInternetSession session(zarn::test::kSessionAgent);
    auto r = zarn::test::OpenGet(session, "127.0.0.1", 8080, "/");
    DWORD status = 12345;
    EXPECT_FALSE(r.file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 12345u);
}

TEST_F(SessionRequest, ResendGoesOutOnAFreshConnectionWithTheSameHeaders)
{
    ScriptedServer server(
        Replying("HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n"));
    CInternetSession session(zarn::test::kSessionAgent);
    auto r = zarn::test::SendGet(session, ScriptedServer::Host(), server.Port(), "/again");
    r.file->SendRequest();
    DWORD status = 0;
    EXPECT_TRUE(r.file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 401u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], requests[0]);
    EXPECT_EQ(server.Connections(), 2u);
}

} // namespace
