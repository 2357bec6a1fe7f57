// Credentials from a netrc file answer the 401 instead of the prompt: for
// runs with no terminal at all, against real servers with Basic and Digest.
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>

#include "JobFixture.h"
#include "ProtectedServers.h"
#include "auth/HttpAuth.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

// The page each protected target serves once the right credentials are sent; completed runs
// compare their stored output against it.
constexpr std::string_view kPage = kProtectedPage;
// The last line of err when a run ends refused with exit code 1. The wrong-password answer case
// exits 0 and does not print it.
constexpr const char* kDenied = "Access denied: Invalid password\n";
// Before kDenied when there is no terminal and no entry for the host.
constexpr const char* kNoOneToAsk
    = "Note: no terminal to ask for a user name and password, and no netrc entry for 127.0.0.1\n";

// Mode 0600, owner read and write only. Every netrc meant to be used gets this mode, since the
// unused cases show that wider modes reject the file.
constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

// Fixture for runs that find credentials through HOME/.netrc. HOME is pointed at a folder the test
// writes, so the run reads the file written here.
class NetrcTest : public ProtectedServersTest {
protected:
    // Writes HOME/.netrc with the given mode; the run gets that HOME.
    fs::path WriteNetrc(std::string_view text, fs::perms mode = kPrivate)
    {
        // The home folder is made on first use; create_directories does nothing when it already
        // exists.
        fs::create_directories(Home());
        const fs::path path = Home() / ".netrc";
        WriteBytes(path, text);
        // The mode is set after writing, so the file ends with exactly the given bits whatever the
        // umask gave it when it was created.
        fs::permissions(path, mode);
        return path;
    }
    // The run's HOME lies under the test's own Folder().
    fs::path Home() const { return Folder() / "home"; }
    RunOptions WithHome(bool terminal = false) const
    {
        RunOptions options;
        // The environment list holds only HOME here. A test that also needs NETRC appends it, as
        // NetrcVariableNamesTheFile does.
        options.env = {{"HOME", Home().string()}};
        options.terminal = terminal;
        return options;
    }

    // Out, err and the terminal transcript are checked one by one, so a password that shows up on
    // any of them fails the test with that stream printed.
    static void ExpectSecretNowhere(const RunResult& r, const std::string& password)
    {
        EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
        EXPECT_EQ(r.terminal.find(password), std::string::npos) << r.terminal;
    }
};

// One row of the answer table. Combine runs each row once per scheme, so the four rows give eight
// tests.
struct AnswerCase {
    const char* name;
    const char* entry; // the line that starts the entry
    bool rightPassword;
    bool terminal; // a terminal is there, but nobody is asked
};

// googletest calls this to print a parameter; printing only the name keeps failure messages short.
void PrintTo(const AnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

class NetrcAnswerTest : public NetrcTest,
                        public ::testing::WithParamInterface<std::tuple<Scheme, AnswerCase>> { };

// The file answers as typed credentials would, once: a wrong password ends
// with the second 401.
TEST_P(NetrcAnswerTest, EntryAnswersWithoutAsking)
{
    // Combine yields a tuple, which is unpacked here into the scheme and the row.
    const auto& [scheme, c] = GetParam();
    const Protected target = Target(scheme);
    WriteJob(target.url);
    // A wrong password is the right one with "not-" in front, so it always differs from the
    // target's password.
    const std::string password = (c.rightPassword ? "" : "not-") + target.password;
    // The unrelated other.example entry comes first, and the matching entry spreads login and
    // password over indented lines. The parser must therefore skip other hosts and read tokens
    // across line breaks.
    const fs::path path = WriteNetrc("machine other.example login x password y\n" + std::string(c.entry)
        + "\n  login " + target.user + "\n  password " + password + "\n");
    // The terminal flag only decides whether one exists. In no row is anything typed, so a 200 can
    // only come from the file.
    RunResult r = Run(WithHome(c.terminal));
    if (c.rightPassword) {
        ExpectCompleted(r, 200, kPage);
    } else {
        // The run ends as it always has; one line says whose answer it was.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, Head() + StatusLine(401));
        EXPECT_EQ(r.err,
            "\nNote: the server refused the user name and password of the netrc entry for 127.0.0.1 in "
                + path.string() + "\n");
        ExpectJobDeleted();
    }
    EXPECT_EQ(r.terminal, "") << "nobody may be asked";
    ExpectSecretNowhere(r, password);
}

INSTANTIATE_TEST_SUITE_P(Entries, NetrcAnswerTest,
    ::testing::Combine(::testing::Values(Scheme::Basic, Scheme::Digest),
        ::testing::Values(AnswerCase{"MachineNoTerminal", "machine 127.0.0.1", true, false},
            AnswerCase{"DefaultNoTerminal", "default", true, false},
            AnswerCase{"MachineBeforeThePrompt", "machine 127.0.0.1", true, true},
            AnswerCase{"WrongPasswordTriedOnce", "machine 127.0.0.1", false, true})),
    [](const auto& p) {
        // Test names join the scheme and the row; for example, Basic and MachineNoTerminal give
        // BasicMachineNoTerminal.
        return std::string(std::get<0>(p.param) == Scheme::Basic ? "Basic" : "Digest")
            + std::get<1>(p.param).name;
    });

TEST_F(NetrcTest, NetrcVariableNamesTheFile)
{
    const Protected target = Target(Scheme::Basic);
    WriteJob(target.url);
    // HOME's file holds a default entry with a wrong password, so reading it would get the run
    // refused.
    WriteNetrc("default login " + target.user + " password wrong\n");
    const fs::path named = Folder() / "named-netrc";
    // The file named by NETRC holds the right password, so a 200 proves that NETRC is read in
    // place of HOME/.netrc.
    WriteBytes(named, "machine 127.0.0.1 login " + target.user + " password " + target.password + "\n");
    // Without the private mode this file would be rejected like the wide-mode unused cases.
    fs::permissions(named, kPrivate);
    RunOptions options = WithHome();
    options.env.emplace_back("NETRC", named.string());
    ExpectCompleted(Run(options), 200, kPage);
}

TEST_F(NetrcTest, NoEntryForTheHostPromptsAsBefore)
{
    const Protected target = Target(Scheme::Basic);
    WriteJob(target.url);
    WriteNetrc(
        "machine localhost login wrong password wrong\nmachine 127.0.0.10 login wrong password wrong\n");
    // With no matching entry the run asks as before, and Answer supplies the credentials, so the
    // page still completes.
    ExpectCompleted(Answer(target.user, target.password, WithHome()), 200, kPage);
}

// A netrc that must be rejected whole. It holds the faulty text put before the matching entry, the
// mode the file gets, and the reason the warning must give.
struct UnusedCase {
    const char* name;
    const char* text;
    fs::perms mode;
    const char* problem;
};

void PrintTo(const UnusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class NetrcUnusedTest : public NetrcTest, public ::testing::WithParamInterface<UnusedCase> { };

// A file that is not used says why in one line, then the run goes on as
// without it: no terminal, so the prompt counts as cancelled.
TEST_P(NetrcUnusedTest, WarnsAndCancelsWithoutATerminal)
{
    const UnusedCase& c = GetParam();
    const Protected target = Target(Scheme::Basic);
    WriteJob(target.url);
    // The right entry is always appended after the faulty text. A rejected file is thereby shown
    // to give nothing, not even its valid lines.
    const std::string text = std::string(c.text) + "machine 127.0.0.1 login " + target.user + " password "
        + target.password + "\n";
    const fs::path path = WriteNetrc(text, c.mode);
    RunResult r = Run(WithHome());
    // Exit code 1 and a kept job: with the file rejected and no terminal, the prompt counts as
    // cancelled.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    // Err holds the warning first, then the note that nobody can be asked, then the refusal.
    EXPECT_EQ(r.err, "\nWarning: " + path.string() + ": " + c.problem + "; not used\n" + kNoOneToAsk + kDenied);
    ExpectJobKept();
    ExpectNoOutput();
    ExpectSecretNowhere(r, target.password);
}

// The mode strings follow from the bits. 0600 plus group read 040 and others read 004 gives 0644,
// and 0600 plus group write 020 gives 0620.
INSTANTIATE_TEST_SUITE_P(Files, NetrcUnusedTest,
    ::testing::Values(
        UnusedCase{"ReadableByOthers", "", kPrivate | fs::perms::group_read | fs::perms::others_read,
            "mode 0644 lets group or others read or write it"},
        UnusedCase{"WritableByGroup", "", kPrivate | fs::perms::group_write,
            "mode 0620 lets group or others read or write it"},
        UnusedCase{"UnclosedQuote", "machine x login \"a\n", kPrivate, "line 1: unclosed quote"},
        UnusedCase{"MissingPassword", "machine y login a password\n", kPrivate,
            "line 1: no value after \"password\""}),
    ByName());

// On a terminal the warning comes first, then the prompt as before.
TEST_F(NetrcTest, OpenFileWarnsThenPrompts)
{
    const Protected target = Target(Scheme::Digest);
    WriteJob(target.url);
    const fs::path path = WriteNetrc("default login " + target.user + " password " + target.password + "\n",
        kPrivate | fs::perms::others_read);
    // The terminal is on, so the process stops at the user prompt that the next line waits for.
    ZarnProcess zarn({JobPath().string()}, WithHome(true));
    ASSERT_TRUE(zarn.WaitForTerminal(kUserPrompt));
    // End of file at the prompt cancels it, which ends the run as a refusal.
    zarn.TypeEndOfFile();
    RunResult r = zarn.Finish();
    EXPECT_EQ(r.exitCode, 1);
    // There is no kNoOneToAsk line, because a terminal was there to ask. 0600 plus others read 004
    // shows as 0604.
    EXPECT_EQ(r.err,
        "\nWarning: " + path.string() + ": mode 0604 lets group or others read or write it; not used\n"
            + kDenied);
    ExpectJobKept();
}

TEST_F(NetrcTest, NamedFileMissingIsTold)
{
    WriteJob(Target(Scheme::Basic).url);
    const fs::path missing = Folder() / "no-such-netrc";
    RunOptions options;
    // NETRC names a file that is never created, so opening it fails with the text for a missing
    // file.
    options.env = {{"NETRC", missing.string()}};
    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
        "\nWarning: " + missing.string() + ": cannot open: No such file or directory; not used\n" + kNoOneToAsk
            + kDenied);
}

// The name comes from the environment: its controls, raw C1 and UTF-8
// encoded C1 included, are shown as every outside text is.
TEST_F(NetrcTest, NamedFileIsShownSafely)
{
    WriteJob(Target(Scheme::Basic).url);
    // The name holds an ESC sequence, a lone 0x9B byte, the two-byte UTF-8 form of the same
    // control, and an é. The literal is split because a \x escape takes every hex digit after it,
    // so "\x9b2J" would swallow the 2.
    const std::string name = "no\x1b[31m\x9b"
                             "2J\xc2\x9b"
                             "0m\xc3\xa9";
    RunOptions options;
    options.env = {{"NETRC", (Folder() / name).string()}};
    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 1);
    // Each control byte is written as \x with two uppercase hex digits, including both bytes of
    // the UTF-8 pair, while the é bytes pass unchanged.
    EXPECT_EQ(r.err,
        "\nWarning: " + Folder().string() + "/no\\x1B[31m\\x9B2J\\xC2\\x9B0m\xc3\xa9"
            + ": cannot open: No such file or directory; not used\n" + kNoOneToAsk + kDenied);
}

TEST_F(NetrcTest, FileOfAnotherUserIsNotUsed)
{
    // Only root can give a file to another owner, so other users skip the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    const Protected target = Target(Scheme::Basic);
    WriteJob(target.url);
    const fs::path path = WriteNetrc("default login " + target.user + " password " + target.password + "\n");
    // Owner and group become 65534, which differs from the root user running the test, so the file
    // belongs to another user.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    RunResult r = Run(WithHome());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.err, "\nWarning: " + path.string() + ": owned by another user; not used\n" + kNoOneToAsk + kDenied);
}

// A password left out never hands the next entry's to this host: the file is
// not used, and without a terminal the job is refused before any answer.
TEST_F(JobTest, NetrcEntryWithoutItsPasswordTakesNothingFromTheNext)
{
    // The first connection answers 401 with a Basic challenge. The second would serve the page,
    // and it must never be reached.
    ScriptedServer server(std::vector<Script>{
        Script{true,
            {Step::Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                        "Content-Length: 0\r\n\r\n")}},
        Script{true, {Step::Send(Reply200("in"))}}});
    WriteJob(server.Url("/p"));
    const fs::path netrc = Folder() / "netrc";
    WriteBytes(netrc,
        "machine 127.0.0.1 login alice password\n"
        "machine bank.example login bob password bank-secret\n");
    fs::permissions(netrc, kPrivate);
    RunOptions options;
    options.env = {{"NETRC", netrc.string()}};
    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err,
        "\nWarning: " + netrc.string() + ": line 1: no value after \"password\"; not used\n" + kNoOneToAsk
            + kDenied);
    const auto requests = server.Requests();
    // Only one request arrives and it carries no Authorization, so the run stopped after the 401
    // without answering.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << requests[0];
    ExpectJobKept();
}

// Each host has its own login and password, so the header the server sees shows which entry was
// picked.
constexpr const char* kThreeHosts = "machine localhost login local password local-pw\n"
                                    "machine 127.0.0.1 login loop password loop-pw\n"
                                    "machine example.invalid login far password far-pw\n";

struct HostCase {
    const char* name;
    const char* urlHost; // the host in the job's URL; the server is on 127.0.0.1
    const char* netrc;
    const char* authorization; // the credentials the second request carries; null: no second request
};

void PrintTo(const HostCase& c, std::ostream* out)
{
    *out << c.name;
}

class NetrcHostTest : public JobTest, public ::testing::WithParamInterface<HostCase> { };

// Each host gets its own entry's credentials and no other; the port plays no
// part in the choice.
TEST_P(NetrcHostTest, OnlyTheAskingHostsEntryIsSent)
{
    const HostCase& c = GetParam();
    ScriptedServer server(std::vector<Script>{
        Script{true,
            {Step::Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                        "Content-Length: 0\r\n\r\n")}},
        Script{true, {Step::Send(Reply200("in"))}}});
    // Only the host name changes between rows. The port is the server's, and no entry names a
    // port.
    const std::string url = "http://" + std::string(c.urlHost) + ":" + std::to_string(server.Port()) + "/p";
    WriteJob(url);
    const fs::path netrc = Folder() / "netrc";
    WriteBytes(netrc, c.netrc);
    fs::permissions(netrc, kPrivate);
    RunOptions options;
    options.env = {{"NETRC", netrc.string()}};
    RunResult r = Run(options);

    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The first request never carries credentials; they are sent only in reply to the 401.
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << requests[0];
    // A null authorization means no entry fits, so the run ends with exit code 1 after the single
    // request.
    if (!c.authorization) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(requests.size(), 1u);
        return;
    }
    ExpectCompleted(r, 200, "in");
    ASSERT_EQ(requests.size(), 2u);
    // Basic credentials are user:password in base64, for example loop:loop-pw in the Loopback row,
    // framed by the CRLFs around the header line.
    const std::string expected = "\r\nAuthorization: Basic " + Base64Encode(c.authorization) + "\r\n";
    EXPECT_NE(requests[1].find(expected), std::string::npos) << requests[1];
    // Expected starts with CRLF, so the first "Authorization" lies two bytes after it only when no
    // earlier Authorization header comes before it.
    EXPECT_EQ(requests[1].find("Authorization"), requests[1].find(expected) + 2) << "one answer only";
}

INSTANTIATE_TEST_SUITE_P(Hosts, NetrcHostTest,
    ::testing::Values(HostCase{"Loopback", "127.0.0.1", kThreeHosts, "loop:loop-pw"},
        HostCase{"Localhost", "localhost", kThreeHosts, "local:local-pw"},
        HostCase{"OtherHostsOnly", "127.0.0.1",
            "machine localhost login local password local-pw\nmachine 127.0.0.1.example login x password y\n",
            nullptr}),
    ByName());

} // namespace
} // namespace zarn::test
