// The one credential prompt after a 401, answered on a pseudo-terminal as a
// user at the keyboard would, against real servers with Basic and Digest.
#include <string>

#include "JobFixture.h"
#include "ProtectedServers.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

constexpr std::string_view kPage = kProtectedPage;

size_t Count(const std::string& text, std::string_view what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class AuthTest : public ProtectedServersTest, public ::testing::WithParamInterface<Scheme> { };

TEST_P(AuthTest, RightAnswerFetchesThePage)
{
    const Protected target = Target(GetParam());
    WriteJob(target.url);
    RunResult r = Answer(target.user, target.password);
    ExpectCompleted(r, 200, kPage);
    EXPECT_EQ(Count(r.terminal, kUserPrompt), 1u) << r.terminal;
    EXPECT_TRUE(r.terminalEchoAtExit) << "the terminal must echo again";
    EXPECT_EQ(r.terminal.find(target.password), std::string::npos)
        << "the password was echoed: " << r.terminal;
    EXPECT_EQ(r.out.find(target.password), std::string::npos);
    EXPECT_EQ(r.err.find(target.password), std::string::npos);
}

TEST_P(AuthTest, WrongAnswerShows401WithoutSecondPrompt)
{
    const Protected target = Target(GetParam());
    WriteJob(target.url);
    WriteBytes(OutPath(), "old content");
    const std::string wrong = "not-" + target.password;
    RunResult r = Answer(target.user, wrong);
    ExpectCompleted(r, 401, "");
    EXPECT_EQ(Count(r.terminal, kUserPrompt), 1u) << r.terminal;
    EXPECT_EQ(r.terminal.find(wrong), std::string::npos) << r.terminal;
    EXPECT_EQ(r.out.find(wrong), std::string::npos);
    EXPECT_EQ(r.err.find(wrong), std::string::npos);
}

TEST_P(AuthTest, NoTerminalIsCancelled)
{
    WriteJob(Target(GetParam()).url);
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err, "\nAccess denied: Invalid password\n");
    EXPECT_EQ(r.terminal, "");
    ExpectJobKept();
    ExpectNoOutput();
}

INSTANTIATE_TEST_SUITE_P(Schemes, AuthTest, ::testing::Values(Scheme::Basic, Scheme::Digest),
    [](const auto& p) { return p.param == Scheme::Basic ? "Basic" : "Digest"; });

struct CancelCase {
    const char* name;
    const char* userKeys;     // typed at the user name prompt
    const char* passwordKeys; // typed at the password prompt; null: never reached
};

class CancelTest : public ProtectedServersTest, public ::testing::WithParamInterface<CancelCase> { };

TEST_P(CancelTest, AccessDeniedAndJobKept)
{
    const CancelCase& c = GetParam();
    WriteJob(Target(Scheme::Basic).url);
    RunOptions options;
    options.terminal = true;
    ZarnProcess zarn({JobPath().string()}, options);
    ASSERT_TRUE(zarn.WaitForTerminal(kUserPrompt));
    zarn.Type(c.userKeys);
    if (c.passwordKeys) {
        ASSERT_TRUE(zarn.WaitForTerminal(kPasswordPrompt));
        zarn.Type(c.passwordKeys);
    }
    RunResult r = zarn.Finish();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err, "\nAccess denied: Invalid password\n");
    EXPECT_EQ(Count(r.terminal, kUserPrompt), 1u) << r.terminal;
    EXPECT_TRUE(r.terminalEchoAtExit) << "the terminal must echo again";
    ExpectJobKept();
    ExpectNoOutput();
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest,
    ::testing::Values(CancelCase{"EmptyUserName", "\n", nullptr},
        CancelCase{"EndOfFileAtUserName", "\x04", nullptr},
        CancelCase{"EndOfFileAtPassword", "alice\n", "\x04"},
        CancelCase{"InterruptAtUserName", "\x03", nullptr},
        CancelCase{"InterruptAtPassword", "alice\n", "\x03"},
        CancelCase{"QuitAtPassword", "alice\n", "\x1c"}),
    ByName());

// A proxy's 407 is a status like any other: no prompt, nothing stored.
TEST_F(JobTest, ProxyAuthenticationRequiredIsPrintedWithoutPrompt)
{
    ScriptedServer server(Script{true,
        {Step::Send("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                    "Content-Length: 6\r\n\r\ndenied")}});
    WriteJob(server.Url("/"));
    RunOptions options;
    options.terminal = true;
    RunResult r = Run(options);
    ExpectCompleted(r, 407, "");
    EXPECT_EQ(r.terminal, "") << "no prompt for a 407";
    EXPECT_EQ(server.Connections(), 1u);
}

// A challenge zarn cannot answer is told on the terminal and cancels.
TEST_F(JobTest, UnsupportedSchemeIsCancelled)
{
    ScriptedServer server(Script{true,
        {Step::Send(
            "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n")}});
    WriteJob(server.Url("/"));
    RunOptions options;
    options.terminal = true;
    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err, "\nAccess denied: Invalid password\n");
    EXPECT_EQ(r.terminal.find(kUserPrompt), std::string::npos) << r.terminal;
    ExpectJobKept();
    ExpectNoOutput();
}

// The realm is the server's text: C1 controls, raw or UTF-8 encoded, are
// obeyed by some terminals (0x9B starts a control sequence), so they are
// shown escaped like every other control byte; a letter above 127 stays.
TEST_F(JobTest, RealmIsShownWithControlBytesEscaped)
{
    ScriptedServer server(Script{true,
        {Step::Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"A\x9b"
                    "2JB\xc2\x9b"
                    "2JC\tD\xc3\xa9\\\\x\"\r\nContent-Length: 0\r\n\r\n")}});
    WriteJob(server.Url("/"));
    RunOptions options;
    options.terminal = true;
    ZarnProcess zarn({JobPath().string()}, options);
    ASSERT_TRUE(zarn.WaitForTerminal(kUserPrompt));
    zarn.Type("\n");
    RunResult r = zarn.Finish();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string line = "Authentication required by 127.0.0.1:" + std::to_string(server.Port())
        + ", realm \"A\\x9B2JB\\xC2\\x9B2JC\\x09D\xc3\xa9\\\\x\"\r\n";
    EXPECT_EQ(r.terminal.substr(0, line.size()), line);
    ExpectJobKept();
}

} // namespace
} // namespace zarn::test
