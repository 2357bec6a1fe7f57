// The one credential prompt after a 401, answered on a pseudo-terminal as a
// user at the keyboard would, against real servers with Basic and Digest.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "JobFixture.h"
#include "ProtectedServers.h"
#include "support/RealServers.h"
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
    EXPECT_EQ(r.err,
        "\nNote: no terminal to ask for a user name and password, and no netrc entry for 127.0.0.1\n"
        "Access denied: Invalid password\n");
    EXPECT_EQ(r.terminal, "");
    ExpectJobKept();
    ExpectNoOutput();
}

// Text typed or pasted before the prompt appeared (a password, shown since
// echo was still on) is not taken as the user name: only what is typed at
// the prompts is sent.
TEST_P(AuthTest, TextTypedBeforeThePromptIsNotUsed)
{
    const Protected target = Target(GetParam());
    WriteJob(target.url);
    // zarn starts only once the early text is in the terminal's input.
    const std::string go = (Folder() / "go").string();
    RunOptions options;
    options.terminal = true;
    options.binary = "/bin/sh";
    ZarnProcess zarn({"-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done; exec \"$0\" \"$2\"",
                         std::string(ZarnBinary()), go, JobPath().string()},
        options);
    zarn.Type("early-" + target.password + "\n");
    ASSERT_TRUE(zarn.WaitForTerminal("early-" + target.password)) << "the terminal did not take the early text";
    WriteBytes(go, "");
    ASSERT_TRUE(zarn.WaitForTerminal(kUserPrompt)) << zarn.TerminalSoFar();
    zarn.Type(target.user + "\n");
    ASSERT_TRUE(zarn.WaitForTerminal(kPasswordPrompt)) << zarn.TerminalSoFar();
    zarn.Type(target.password + "\n");
    RunResult r = zarn.Finish();
    ExpectCompleted(r, 200, kPage);
    EXPECT_EQ(r.terminalUnread, "");
}

INSTANTIATE_TEST_SUITE_P(Schemes, AuthTest, ::testing::Values(Scheme::Basic, Scheme::Digest),
    [](const auto& p) { return p.param == Scheme::Basic ? "Basic" : "Digest"; });

struct CancelCase {
    const char* name;
    std::string userKeys;                    // typed at the user name prompt
    std::optional<std::string> passwordKeys; // typed at the password prompt; none: never reached
    Scheme scheme = Scheme::Basic;
};

class CancelTest : public ProtectedServersTest, public ::testing::WithParamInterface<CancelCase> { };

TEST_P(CancelTest, AccessDeniedAndJobKept)
{
    const CancelCase& c = GetParam();
    WriteJob(Target(c.scheme).url);
    RunOptions options;
    options.terminal = true;
    ZarnProcess zarn({JobPath().string()}, options);
    ASSERT_TRUE(zarn.WaitForTerminal(kUserPrompt));
    zarn.Type(c.userKeys);
    if (c.passwordKeys) {
        ASSERT_TRUE(zarn.WaitForTerminal(kPasswordPrompt));
        zarn.Type(*c.passwordKeys);
    }
    RunResult r = zarn.Finish();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err, "\nAccess denied: Invalid password\n");
    EXPECT_EQ(Count(r.terminal, kUserPrompt), 1u) << r.terminal;
    EXPECT_TRUE(r.terminalEchoAtExit) << "the terminal must echo again";
    EXPECT_EQ(r.terminalUnread, "") << "typed bytes were left for the shell";
    ExpectJobKept();
    ExpectNoOutput();
}

// Ctrl-V makes the next key a literal byte; such a byte cannot be sent and
// must not be dropped quietly either.
INSTANTIATE_TEST_SUITE_P(Ways, CancelTest,
    ::testing::Values(CancelCase{"EmptyUserName", "\n", std::nullopt},
        CancelCase{"EndOfFileAtUserName", "\x04", std::nullopt},
        CancelCase{"EndOfFileAtPassword", "alice\n", "\x04"},
        CancelCase{"ControlByteInDigestUserName", "al\x16\x01ice\n", std::nullopt, Scheme::Digest},
        CancelCase{"ControlByteInBasicUserName", "al\x16\x1bice\n", std::nullopt},
        CancelCase{"ControlByteInPassword", "alice\n", "pass\x16\x7fword\n", Scheme::Digest},
        CancelCase{"UserNameOverTheLimit", std::string(4001, 'u') + "\n", std::nullopt},
        // A pasted token just over the limit: its tail must not reach the shell.
        CancelCase{"PasswordOverTheLimit", "alice\n", std::string(4050, 'p') + "\n"},
        // The terminal itself keeps only 4095 bytes of a line: never sent cut.
        CancelCase{"PasswordOverTheTerminalsLine", "alice\n", std::string(6000, 'p') + "\n"}),
    ByName());

// Ctrl-C and Ctrl-\ end zarn by the signal, as they end other tools, so that
// a shell loop or xargs stops too; nothing is written after the terminal is
// restored, and the job stays for the next run.
struct InterruptCase {
    const char* name;
    bool atPassword;
    int signal;
};

class InterruptTest : public ProtectedServersTest, public ::testing::WithParamInterface<InterruptCase> { };

TEST_P(InterruptTest, EndsBySignalWithJobKept)
{
    const InterruptCase& c = GetParam();
    WriteJob(Target(Scheme::Basic).url);
    RunOptions options;
    options.terminal = true;
    ZarnProcess zarn({JobPath().string()}, options);
    ASSERT_TRUE(zarn.WaitForTerminal(kUserPrompt));
    if (c.atPassword) {
        zarn.Type("alice\n");
        ASSERT_TRUE(zarn.WaitForTerminal(kPasswordPrompt));
    }
    zarn.Type(c.signal == SIGINT ? "\x03" : "\x1c");
    RunResult r = zarn.Finish();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err, "\n") << "nothing may be written after the interrupt";
    EXPECT_TRUE(r.terminalEchoAtExit) << "the terminal must echo again";
    if (c.atPassword) {
        EXPECT_EQ(r.terminal.substr(r.terminal.size() - std::strlen(kPasswordPrompt)), kPasswordPrompt)
            << r.terminal;
    }
    ExpectJobKept();
    ExpectNoOutput();
}

INSTANTIATE_TEST_SUITE_P(Keys, InterruptTest,
    ::testing::Values(InterruptCase{"CtrlCAtUserName", false, SIGINT},
        InterruptCase{"CtrlCAtPassword", true, SIGINT},
        InterruptCase{"CtrlBackslashAtUserName", false, SIGQUIT},
        InterruptCase{"CtrlBackslashAtPassword", true, SIGQUIT}),
    ByName());

// Two runs at the prompt on one terminal, as `xargs -P 2` started from a
// shell has them, or one of them run as another user after su (who cannot
// open the terminal's device, but has it as standard input): the prompts take turns, each asked and
// answered whole, so each host gets the answer typed for it and the terminal
// echoes again at the end.
class SharedTerminal : public ::testing::TestWithParam<bool> { };

TEST_P(SharedTerminal, TwoRunsPromptInTurnAndEachHostGetsItsOwnAnswer)
{
    const bool otherUser = GetParam();
    const passwd* nobody = ::getpwnam("nobody");
    if (otherUser && (::geteuid() != 0 || nobody == nullptr))
        GTEST_SKIP() << "a run as another user needs root and a user nobody";
    struct Host {
        const char* user;
        const char* password;
        const char* basic; // base64 of user:password
        std::unique_ptr<ScriptedServer> server;
        std::filesystem::path job;
        std::filesystem::path out;
        bool asked = false;
    };
    TempFolder folder;
    // The other user's run deletes its job file and writes its output here.
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::all);
    Host hosts[] = {{"alice", "pw-for-a", "YWxpY2U6cHctZm9yLWE=", {}, {}, {}},
        {"bob", "pw-for-b", "Ym9iOnB3LWZvci1i", {}, {}, {}}};
    for (size_t i = 0; i < 2; ++i) {
        Host& h = hosts[i];
        const std::string page = std::string("page of ") + h.user;
        h.server = std::make_unique<ScriptedServer>(std::vector<Script>{
            Script{true,
                {Step::Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                            "Content-Length: 0\r\n\r\n")}},
            Script{true, {Step::Send(Reply200(page))}}});
        h.job = folder / ("job" + std::to_string(i));
        h.out = folder / ("out" + std::to_string(i));
        WriteBytes(h.job, JobText(h.server->Url("/"), h.out.string()));
    }

    RunOptions options;
    options.terminal = true;
    options.binary = "/bin/sh";
    const std::string su = otherUser ? "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid="
            + std::to_string(nobody->pw_gid) + " --clear-groups "
                                     : "";
    // Both runs get standard input on the terminal from one open of it, as
    // from an interactive shell: the turn must not go to both for sharing it.
    ZarnProcess shell({"-c",
                          "exec 3<>\"/dev/$(ps -o tty= -p $$ | tr -d ' ')\" || exit 9; \"$0\" \"$1\" <&3 3<&- & " + su
                              + "\"$0\" \"$2\" <&3 3<&- & wait",
                          std::string(ZarnBinary()),
                          hosts[0].job.string(), hosts[1].job.string()},
        options);
    constexpr std::string_view kAsked = "Authentication required by 127.0.0.1:";
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        ASSERT_TRUE(shell.WaitForTerminal(kUserPrompt)) << shell.TerminalSoFar();
        if (turn == 0) {
            // Both runs have their 401 by now; the second must wait its turn.
            const auto pause = [&](int ms) { shell.WaitForOut("\x01never", std::chrono::milliseconds(ms)); };
            for (int i = 0; i < 100 && (hosts[0].server->Connections() == 0 || hosts[1].server->Connections() == 0);
                 ++i)
                pause(100);
            pause(1000);
            EXPECT_EQ(Count(shell.TerminalSoFar(), kAsked), 1u)
                << "two prompts at once:\n" << shell.TerminalSoFar();
        }
        const std::string& shown = shell.TerminalSoFar();
        const size_t at = shown.rfind(kAsked);
        ASSERT_NE(at, std::string::npos) << shown;
        const std::string port = std::to_string(hosts[0].server->Port()) + ",";
        Host& h = shown.compare(at + kAsked.size(), port.size(), port) == 0 ? hosts[0] : hosts[1];
        ASSERT_FALSE(h.asked) << "asked twice for one host:\n" << shown;
        h.asked = true;
        shell.Type(std::string(h.user) + "\n");
        ASSERT_TRUE(shell.WaitForTerminal(kPasswordPrompt)) << shown;
        shell.Type(std::string(h.password) + "\n");
    }
    RunResult r = shell.Finish();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(r.out, "Status Code is 200"), 2u) << r.out;
    EXPECT_TRUE(r.terminalEchoAtExit) << "the terminal must echo again";
    for (const Host& h : hosts) {
        SCOPED_TRACE(h.user);
        const auto requests = h.server->Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_NE(requests[1].find(std::string("\r\nAuthorization: Basic ") + h.basic + "\r\n"), std::string::npos)
            << requests[1];
        EXPECT_FALSE(std::filesystem::exists(h.job));
        EXPECT_EQ(ReadBytes(h.out), std::optional<std::string>(std::string("page of ") + h.user));
    }
}

INSTANTIATE_TEST_SUITE_P(Users, SharedTerminal, ::testing::Bool(),
    [](const auto& p) { return p.param ? "OneRunAsAnotherUser" : "SameUser"; });

// Through a real proxy, which passes the request on to the origin with the
// path and query as its target, the Digest answer names that target: the
// origin checks its uri against what it received.
class DigestThroughProxyTest : public JobTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(DigestThroughProxyTest, OriginAcceptsTheAnswer)
{
    LighttpdOptions digest;
    digest.algorithm = GetParam(); // empty: MD5
    LighttpdServer origin(digest);
    origin.WriteFile("digest/page.bin", kPage);
    const RawReply challenge = RawHttpGet(origin.Port(), "/digest/page.bin");
    EXPECT_NE(challenge.head.find(std::string("algorithm=") + (*GetParam() ? GetParam() : "MD5")), std::string::npos)
        << challenge.head;
    SquidServer squid;
    const std::string url = origin.Url("/digest/page.bin?q=a%20b");
    WriteJob(url);
    // The netrc file answers, so that nobody needs to be at a terminal.
    const std::filesystem::path netrc = Folder() / "netrc";
    WriteBytes(netrc, "machine 127.0.0.1 login " + digest.user + " password " + digest.password + "\n");
    std::filesystem::permissions(netrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    RunOptions options;
    options.env = {{"http_proxy", "http://127.0.0.1:" + std::to_string(squid.Port())}, {"NETRC", netrc.string()}};
    ExpectCompleted(Run(options), 200, kPage);
    const auto proxied = squid.AccessLog();
    EXPECT_NE(std::find(proxied.begin(), proxied.end(), "GET " + url + " 200"), proxied.end())
        << ::testing::PrintToString(proxied);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, DigestThroughProxyTest, ::testing::Values("", "SHA-256"),
    [](const auto& p) { return *p.param ? "Sha256" : "Md5"; });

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
