// What a hostile job file or server must never get out of zarn: a header of
// its own making, credentials sent to a host that did not ask, or a password
// left in any output, file or report.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nettle/base64.h>

#include "JobFixture.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

std::string RequestLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n") + 2);
}

// Every line ends in CR LF and holds only visible ASCII and blanks.
::testing::AssertionResult CleanLines(const std::string& head)
{
    for (size_t i = 0; i < head.size(); ++i) {
        const auto byte = static_cast<unsigned char>(head[i]);
        const bool lineEnd = (byte == '\r' && i + 1 < head.size() && head[i + 1] == '\n')
            || (byte == '\n' && i > 0 && head[i - 1] == '\r');
        if (!lineEnd && (byte < 0x20 || byte > 0x7E))
            return ::testing::AssertionFailure() << "byte " << int(byte) << " at " << i << " in " << head;
    }
    return ::testing::AssertionSuccess();
}

// The names of the header lines, in order.
std::vector<std::string> HeaderNames(const std::string& head)
{
    std::vector<std::string> names;
    size_t at = head.find("\r\n") + 2;
    for (size_t end; (end = head.find("\r\n", at)) != std::string::npos && end > at; at = end + 2)
        names.push_back(head.substr(at, head.find(':', at) - at));
    return names;
}

struct NastyUrlCase {
    const char* name;
    std::string userInfo; // before the host, with its '@'
    std::string rest;     // after host and port
    std::string target;   // the request target that must be sent
};

class NastyUrlTest : public JobTest, public ::testing::WithParamInterface<NastyUrlCase> { };

TEST_P(NastyUrlTest, RequestHoldsNoRawByteAndNoExtraHeader)
{
    const NastyUrlCase& c = GetParam();
    ScriptedServer server(Script{true, {Step::Send(Reply200("page"))}});
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
    const std::string url = "http://" + c.userInfo + hostPort + c.rest;
    m_url = url;
    m_output = OutPath().string();
    m_jobText = JobText(url, m_output);
    WriteBytes(JobPath(), m_jobText);
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectJobDeleted();

    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(RequestLine(request), "GET " + c.target + " HTTP/1.0\r\n");
    EXPECT_TRUE(CleanLines(request));
    EXPECT_EQ(HeaderNames(request), (std::vector<std::string>{"Host", "Accept", "User-Agent"})) << request;
    EXPECT_NE(request.find("\r\nHost: " + hostPort + "\r\n"), std::string::npos) << request;
}

INSTANTIATE_TEST_SUITE_P(Urls, NastyUrlTest,
    ::testing::Values(NastyUrlCase{"Blank", "", "/a b", "/a%20b"}, NastyUrlCase{"Tab", "", "/a\tb", "/a%09b"},
        NastyUrlCase{"LineFeedMakesNoHeader", "", "/p\nX-Injected: yes", "/p%0AX-Injected:%20yes"},
        NastyUrlCase{"SecondRequestInPath", "", "/p HTTP/1.0\nHost: evil\n\nGET /x",
            "/p%20HTTP/1.0%0AHost:%20evil%0A%0AGET%20/x"},
        NastyUrlCase{"LineFeedInQuery", "", "/s?q=1\nEvil: x", "/s?q=1%0AEvil:%20x"},
        NastyUrlCase{"TrailingBlanksOfQueryKept", "", "/s?q  ", "/s?q%20%20"},
        NastyUrlCase{"TrailingBlanksDropped", "", "/p \t ", "/p"},
        NastyUrlCase{"LineFeedInFragment", "", "/p#x\nEvil: y", "/p"},
        NastyUrlCase{"ControlBytes", "", "/\x01\x07\x0b\x0c\x1b\x7f", "/%01%07%0B%0C%1B%7F"},
        NastyUrlCase{"BytesAbove127", "", "/caf\xc3\xa9\x80\xff", "/caf%C3%A9%80%FF"},
        NastyUrlCase{"EncodedStaysAsItIs", "", "/a%20b%0Ac", "/a%20b%0Ac"},
        NastyUrlCase{"LineFeedInUserInfo", "us\ner:pa\nX-Evil: 1@", "/p", "/p"}),
    ByName());

// A line feed in the host ends no line either: the URL is refused.
TEST_F(JobTest, LineFeedInHostIsRefused)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("never"))}});
    WriteJob("http://127.0.0.1\nX-Evil: 1:" + std::to_string(server.Port()) + "/");
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\nError: can only use URLs beginning with http://\n");
    EXPECT_EQ(server.Connections(), 0u);
    ExpectJobKept();
}

// Line 1 and line 2 of a job are shown with their control bytes escaped: an
// LF cannot forge a line that callers parse, escape sequences reach neither
// terminal nor log, and ordinary bytes above 127 print as they are.
TEST_F(JobTest, JobTextIsEchoedWithControlBytesEscaped)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("page"))}});
    const std::string url = server.Url("/p\nStatus Code is 200\x1b[2J\x1b]0;owned\x07\x9b"
                                       "1m");
    const std::string output = (Folder() / "caf\xc3\xa9\xe9\x1b[31m\xc2\x85.out").string();
    WriteJob(url, output);
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string shownUrl = server.Url("/p\\x0AStatus Code is 200\\x1B[2J\\x1B]0;owned\\x07\\x9B"
                                            "1m");
    const std::string shownOutput = (Folder() / "caf\xc3\xa9\xe9\\x1B[31m\\xC2\\x85.out").string();
    EXPECT_EQ(r.out, EchoHead(shownUrl, shownOutput) + StatusLine(200));
    EXPECT_EQ(ReadBytes(output), std::optional<std::string>("page"));
}

// The same holds for a path in a report on standard error.
TEST_F(JobTest, PathInAReportIsShownEscaped)
{
    const std::string missing = (Folder() / "no\nStatus Code is 200\x1b[2J.job").string();
    RunResult r = RunZarn({missing});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, std::string(kBanner));
    EXPECT_EQ(r.err,
        "\nError: cannot read job file '" + (Folder() / "no\\x0AStatus Code is 200\\x1B[2J.job").string()
            + "': No such file or directory\n");
}

// A password that starts with digits ends where a port would: the URL could
// name host "bob" on port 2468, or user "bob" with a password holding a '/'.
// zarn takes neither guess, so no part of the password goes to any host, and
// the echo masks it.
TEST_F(JobTest, PasswordThatLooksLikeAPortIsMaskedAndNotSent)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("never"))}});
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
    WriteJob("http://bob:2468/1357@" + hostPort + "/p");
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, EchoHead("http://bob:****@" + hostPort + "/p", m_output));
    EXPECT_EQ(r.err, "\nError: can only use URLs beginning with http://\n");
    EXPECT_EQ(server.Connections(), 0u);
    ExpectJobKept();
}

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret-Pa55";
// base64 of "alice:s3cret-Pa55"
constexpr const char* kBasic = "Basic YWxpY2U6czNjcmV0LVBhNTU=";

const std::string kChallenge
    = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n";

// Runs the job and answers the prompt with kUser and kPassword.
RunResult AnswerPrompt(const fs::path& job, RunOptions options = {})
{
    options.terminal = true;
    ZarnProcess zarn({job.string()}, options);
    EXPECT_TRUE(zarn.WaitForTerminal("User name: ")) << "no user name prompt";
    zarn.Type(std::string(kUser) + "\n");
    EXPECT_TRUE(zarn.WaitForTerminal("Password: ")) << "no password prompt";
    zarn.Type(std::string(kPassword) + "\n");
    return zarn.Finish();
}

// The password shows nowhere: not on the console, the terminal, nor in any
// file below folder.
void ExpectPasswordNowhere(const RunResult& r, const fs::path& folder)
{
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
    EXPECT_EQ(r.terminal.find(kPassword), std::string::npos) << r.terminal;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const auto bytes = ReadBytes(entry.path());
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->find(kPassword), std::string::npos) << "in " << entry.path();
    }
}

// A pasted token up to the limit is taken whole, never cut.
TEST_F(JobTest, LongPastedTokenIsSentWhole)
{
    for (const size_t length : {size_t{300}, size_t{4000}}) {
        SCOPED_TRACE(length);
        ScriptedServer server(std::vector<Script>{Script{true, {Step::Send(kChallenge)}},
            Script{true, {Step::Send(Reply200("the page"))}}});
        WriteJob(server.Url("/page"));
        std::string token;
        for (size_t i = 0; i < length; ++i)
            token.push_back("eyJhbGciOiJIUzI1NiJ9.-_"[i % 23]);
        RunOptions options;
        options.terminal = true;
        ZarnProcess zarn({JobPath().string()}, options);
        ASSERT_TRUE(zarn.WaitForTerminal("User name: "));
        zarn.Type(std::string(kUser) + "\n");
        ASSERT_TRUE(zarn.WaitForTerminal("Password: "));
        zarn.Type(token + "\n");
        RunResult r = zarn.Finish();
        ExpectCompleted(r, 200, "the page");
        EXPECT_EQ(r.terminalUnread, "");
        ASSERT_EQ(server.Requests().size(), 2u);
        const std::string joined = std::string(kUser) + ":" + token;
        std::string basic(BASE64_ENCODE_RAW_LENGTH(joined.size()), '\0');
        base64_encode_raw(basic.data(), joined.size(), reinterpret_cast<const std::uint8_t*>(joined.data()));
        EXPECT_NE(server.Requests()[1].find("\r\nAuthorization: Basic " + basic + "\r\n"), std::string::npos)
            << server.Requests()[1];
    }
}

// The answer goes back to the host that asked, once; the other host that a
// redirection or a Location names never hears of it.
TEST_F(JobTest, CredentialsGoOnlyToTheHostThatAsked)
{
    ScriptedServer elsewhere(Script{true, {Step::Send(Reply200("elsewhere"))}});
    const std::string location = "Location: " + elsewhere.Url("/steal") + "\r\n";
    ScriptedServer asking(std::vector<Script>{
        Script{true,
            {Step::Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n" + location
                + "Content-Length: 0\r\n\r\n")}},
        Script{true, {Step::Send("HTTP/1.0 302 Found\r\n" + location + "Content-Length: 0\r\n\r\n")}}});
    WriteJob(asking.Url("/page"));
    RunResult r = AnswerPrompt(JobPath());
    ExpectCompleted(r, 302, "");
    EXPECT_EQ(elsewhere.Connections(), 0u) << "the redirection was followed";
    const auto requests = asking.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find(std::string("\r\nAuthorization: ") + kBasic + "\r\n"), std::string::npos)
        << requests[1];
    ExpectPasswordNowhere(r, Folder());
}

// The proxy's own credentials go to the proxy only: an origin reached
// directly never sees them, nor does an origin answer ever get them echoed.
TEST_F(JobTest, ProxyCredentialsNeverReachTheOrigin)
{
    ScriptedServer proxy(Script{true, {Step::Send(Reply200("from the proxy"))}});
    ScriptedServer origin(Script{true, {Step::Send(Reply200("direct"))}});
    WriteJob(origin.Url("/direct"));
    RunOptions options;
    options.env = {{"http_proxy", "http://puser:ppass-77@127.0.0.1:" + std::to_string(proxy.Port())},
        {"no_proxy", "127.0.0.1"}};
    RunResult r = Run(options);
    ExpectCompleted(r, 200, "direct");
    EXPECT_EQ(proxy.Connections(), 0u);
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_EQ(origin.Requests()[0].find("Proxy-Authorization"), std::string::npos) << origin.Requests()[0];
    EXPECT_EQ(origin.Requests()[0].find("Authorization"), std::string::npos) << origin.Requests()[0];
    EXPECT_EQ(r.out.find("ppass-77"), std::string::npos);
    EXPECT_EQ(r.err.find("ppass-77"), std::string::npos);
}

// After the answer the request fails in every way it can: the report names
// the failure, never the password, and no file holds it.
struct AfterAnswerCase {
    const char* name;
    Script second; // the connection that carries the answer
    int exitCode;
};

class AfterAnswerTest : public JobTest, public ::testing::WithParamInterface<AfterAnswerCase> { };

TEST_P(AfterAnswerTest, PasswordInNoOutputFileOrReport)
{
    const AfterAnswerCase& c = GetParam();
    ScriptedServer server(std::vector<Script>{Script{true, {Step::Send(kChallenge)}}, c.second});
    WriteJob(server.Url("/page"));
    WriteBytes(OutPath(), "old content");
    RunResult r = AnswerPrompt(JobPath());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(r.terminalEchoAtExit);
    ExpectPasswordNowhere(r, Folder());
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_NE(server.Requests()[1].find(kBasic), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ends, AfterAnswerTest,
    ::testing::Values(AfterAnswerCase{"Accepted", Script{true, {Step::Send(Reply200("the page"))}}, 0},
        AfterAnswerCase{"RefusedAgain", Script{true, {Step::Send(kChallenge)}}, 0},
        AfterAnswerCase{"Reset", Script{true, {Step::Reset()}}, 2},
        AfterAnswerCase{
            "CutShort", Script{true, {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort")}}, 2},
        AfterAnswerCase{"PasswordEchoedInBody",
            Script{true, {Step::Send(Reply200(std::string("you sent ") + kBasic))}}, 0},
        AfterAnswerCase{"Garbage", Script{true, {Step::Send("garbage\r\n\r\n")}}, 2}),
    ByName());

} // namespace
} // namespace zarn::test
