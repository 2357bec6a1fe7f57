/*
 * Tests the netrc reader at three levels: FindInNetrc on text, NetrcPath choosing which file to
 * read, and LookUpNetrcFile opening and checking a real file before parsing it. Each returns a
 * NetrcOutcome whose result is Found, NotFound or Unusable with a problem message. A fault
 * anywhere in the text makes the whole text Unusable even after a matching entry, and the
 * credentials are left empty unless the result is Found. The lookup, fault and path tables are
 * value-parameterised, each case named through its name field, and NetrcFile gives each file test
 * a fresh temporary folder that it removes afterwards.
 */
#include "auth/Netrc.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using zarn::Credentials;
using zarn::FindInNetrc;
using zarn::NetrcOutcome;
using zarn::NetrcResult;

constexpr const char* kHost = "example.com";

// One netrc text, the host asked for, and the credentials expected; empty user and password go
// with found false.
struct LookupCase {
    const char* name;
    std::string text;
    std::string host;
    bool found;
    std::string user;
    std::string password;
};

// Lets gtest print a failing case by its name alone instead of dumping the text, which can be a
// 4096-byte token.
void PrintTo(const LookupCase& c, std::ostream* out)
{
    *out << c.name;
}

class NetrcLookup : public ::testing::TestWithParam<LookupCase> { };

// The first matching machine wins, even after a default, and only the first default counts. A
// matching machine lacking a login or password gives NotFound without falling back to default.
// Hosts match ignoring case and one final dot, with no prefix or suffix match, and brackets around
// an IPv6 address do not matter.
TEST_P(NetrcLookup, FindsTheEntryAsCurlAndFtpWould)
{
    const LookupCase& c = GetParam();
    Credentials creds;
    // The user is pre-set so that a NotFound case proves the lookup clears old values instead of
    // keeping them.
    creds.user = "stale";
    const NetrcOutcome outcome = FindInNetrc(c.text, c.host, creds);
    EXPECT_EQ(outcome.problem, "");
    EXPECT_EQ(outcome.result, c.found ? NetrcResult::Found : NetrcResult::NotFound);
    EXPECT_EQ(creds.user, c.user);
    EXPECT_EQ(creds.password, c.password);
}

std::string LongToken(size_t length)
{
    return std::string(length, 'x');
}

INSTANTIATE_TEST_SUITE_P(Texts, NetrcLookup,
    ::testing::Values(LookupCase{"OneLine", "machine example.com login alice password secret\n", kHost, true,
                          "alice", "secret"},
        LookupCase{"OverLines", "machine example.com\n\tlogin alice\n\tpassword secret", kHost, true, "alice",
            "secret"},
        LookupCase{"CrLfLineEnds", "machine example.com\r\nlogin alice\r\npassword secret\r\n", kHost, true,
            "alice", "secret"},
        LookupCase{"PasswordBeforeLogin", "machine example.com password secret login alice", kHost, true,
            "alice", "secret"},
        LookupCase{"OtherHostOnly", "machine other.example login a password b\n", kHost, false, "", ""},
        LookupCase{"FirstMachineWins",
            "machine example.com login first password one\nmachine example.com login second password two\n",
            kHost, true, "first", "one"},
        LookupCase{"DefaultWhenNoMachineMatches",
            "machine other.example login a password b\ndefault login anon password guest\n", kHost, true,
            "anon", "guest"},
        LookupCase{"MachineAfterDefaultStillWins",
            "default login anon password guest\nmachine example.com login alice password secret\n", kHost,
            true, "alice", "secret"},
        LookupCase{"FirstDefaultOnly", "default login d1 password p1\ndefault login d2 password p2\n", kHost,
            true, "d1", "p1"},
        LookupCase{"MatchWithoutPasswordDoesNotFallBack",
            "machine example.com login alice\ndefault login anon password guest\n", kHost, false, "", ""},
        LookupCase{"MatchWithoutLogin", "machine example.com password secret\n", kHost, false, "", ""},
        LookupCase{"RepeatedLoginReplaces", "machine example.com login a login alice password secret", kHost,
            true, "alice", "secret"},
        LookupCase{
            "EmptyQuotedPassword", "machine example.com login alice password \"\"", kHost, true, "alice", ""},
        LookupCase{"QuotedBlanksAndEscapes",
            "machine example.com login \"al ice\" password \"p\\\"w\\\\d\\tx\\ny\\q\"", kHost, true, "al ice",
            "p\"w\\d\tx\nyq"},
        LookupCase{"QuoteInsideAPlainWord", "machine example.com login al\"ice password se\"cret", kHost,
            true, "al\"ice", "se\"cret"},
        LookupCase{"QuotedKeywordsAsValues", "machine example.com login \"password\" password \"machine\"",
            kHost, true, "password", "machine"},
        LookupCase{"QuotedKeywordIsNoKeyword", "machine example.com login alice \"password\" secret", kHost,
            false, "", ""},
        LookupCase{"KeywordsIgnoreCase", "MACHINE example.com Login alice PassWord secret", kHost, true,
            "alice", "secret"},
        LookupCase{"AccountAndUnknownWordsSkipped",
            "machine example.com account acct port 8080 login alice password secret", kHost, true, "alice",
            "secret"},
        LookupCase{"HostIgnoresCaseAndFinalDot", "machine EXAMPLE.com. login alice password secret",
            "Example.COM", true, "alice", "secret"},
        LookupCase{"AskingHostWithFinalDot", "machine example.com login alice password secret",
            "example.com.", true, "alice", "secret"},
        LookupCase{"NoSuffixMatch", "machine example.com login alice password secret", "www.example.com",
            false, "", ""},
        LookupCase{
            "NoPrefixMatch", "machine www.example.com login alice password secret", kHost, false, "", ""},
        LookupCase{"PortInNameNeverMatches", "machine example.com:8080 login alice password secret", kHost,
            false, "", ""},
        LookupCase{
            "Ipv6InBrackets", "machine [::1] login alice password secret", "::1", true, "alice", "secret"},
        LookupCase{"Ipv6Bare", "machine ::1 login alice password secret", "::1", true, "alice", "secret"},
        LookupCase{"MacroBodyIsNotRead",
            "macdef init\nmachine example.com login evil password evil\n\nmachine example.com login alice "
            "password secret\n",
            kHost, true, "alice", "secret"},
        LookupCase{"MacroEndsAtALineOfBlanks",
            "macdef init\ncd /pub\n \t\r\nmachine example.com login alice password secret\n", kHost, true,
            "alice", "secret"},
        LookupCase{"MacroInsideAnEntryKeepsTheEntry",
            "machine example.com login alice macdef m x y\nput z\n\npassword secret\n", kHost, true, "alice",
            "secret"},
        LookupCase{"MacroRunsToTheEnd", "macdef init\nmachine example.com login alice password secret", kHost,
            false, "", ""},
        LookupCase{"CommentLines",
            "# machine example.com login evil password evil\n  # indented \x01 too\nmachine example.com "
            "login alice password secret\n",
            kHost, true, "alice", "secret"},
        LookupCase{"HashInsideALineIsAWord", "machine example.com login alice password #secret", kHost, true,
            "alice", "#secret"},
        LookupCase{"BytesAbove127", "machine example.com login j\xc3\xb6rg password p\xc3\xa4ss", kHost, true,
            "j\xc3\xb6rg", "p\xc3\xa4ss"},
        LookupCase{"LongestToken", "machine example.com login alice password " + LongToken(4096), kHost, true,
            "alice", LongToken(4096)},
        LookupCase{"Empty", "", kHost, false, "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// problem is the exact message expected, including the line number where it was found.
struct FaultCase {
    const char* name;
    std::string text;
    std::string problem;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class NetrcFault : public ::testing::TestWithParam<FaultCase> { };

TEST_P(NetrcFault, WholeTextIsNotUsed)
{
    // Every fault text starts with the good kGood entry, so Unusable here proves the reader checks
    // the text to its end and then discards the match.
    const FaultCase& c = GetParam();
    Credentials creds;
    const NetrcOutcome outcome = FindInNetrc(c.text, kHost, creds);
    EXPECT_EQ(outcome.result, NetrcResult::Unusable);
    EXPECT_EQ(outcome.problem, c.problem);
    EXPECT_EQ(creds.user, "");
    EXPECT_EQ(creds.password, "");
}

// Every case has a good entry for the host first: a fault later still counts.
const std::string kGood = "machine example.com login alice password secret\n";

// Line numbers count from 1 at each newline, so a quote cannot span lines. Control bytes, NUL and
// DEL, are refused outside quotes, and inside quotes even behind a backslash, except as \n, \r or
// \t. A login may not hold a line break even when escaped. Tokens may be at most 4096 bytes and
// the text at most 65536 bytes. A keyword, a line end or the text end where a value is due gives
// "no value after".
INSTANTIATE_TEST_SUITE_P(Texts, NetrcFault,
    ::testing::Values(FaultCase{"UnclosedQuote", kGood + "machine x login \"bob", "line 2: unclosed quote"},
        FaultCase{"QuoteOpenAtLineEnd", kGood + "login \"bob\n\"", "line 2: unclosed quote"},
        FaultCase{"BackslashAtTheEnd", kGood + "login \"bob\\", "line 2: unclosed quote"},
        FaultCase{"WordRightAfterQuote", kGood + "login \"bob\"by", "line 2: no blank after a closing quote"},
        FaultCase{"ControlByte", kGood + "\nlogin b\x01ob", "line 3: control character outside quotes"},
        FaultCase{
            "NulByte", kGood + std::string("password a\0b", 12), "line 2: control character outside quotes"},
        FaultCase{"Delete", kGood + "password a\x7f", "line 2: control character outside quotes"},
        FaultCase{"RawControlInQuotes", kGood + "password \"a\x1b[2Jb\"",
            "line 2: control character inside quotes; write it as \\n, \\r or \\t"},
        FaultCase{"EscapedRawControl",
            kGood
                + "password \"a\\\x10"
                  "b\"",
            "line 2: control character inside quotes; write it as \\n, \\r or \\t"},
        FaultCase{"LineEndInALogin", kGood + "machine x login \"a\\r\\nX-Evil: 1\" password b",
            "line 2: control character in a login"},
        FaultCase{
            "TokenTooLong", kGood + "password " + LongToken(4097), "line 2: token longer than 4096 bytes"},
        FaultCase{"QuotedTokenTooLong", kGood + "password \"" + LongToken(4097) + "\"",
            "line 2: token longer than 4096 bytes"},
        // A keyword where a value belongs: the value is missing, and reading
        // on would give this entry the next one's words.
        FaultCase{"PasswordThenMachine", kGood + "machine x login a password\nmachine y login b password c",
            "line 2: no value after \"password\""},
        FaultCase{
            "LoginThenPassword", kGood + "machine x login password p", "line 2: no value after \"login\""},
        FaultCase{
            "MachineThenLogin", kGood + "machine\nlogin a password p", "line 2: no value after \"machine\""},
        FaultCase{"AccountThenDefault", kGood + "account DEFAULT login a password p",
            "line 2: no value after \"account\""},
        FaultCase{"MacdefThenMacdef", kGood + "macdef macdef\n\n", "line 2: no value after \"macdef\""},
        FaultCase{"PasswordAtTheEnd", kGood + "machine x login a password \n",
            "line 2: no value after \"password\""},
        FaultCase{"MachineAtTheEnd", kGood + "machine", "line 2: no value after \"machine\""},
        FaultCase{
            "TextTooLarge", kGood + std::string(65536 - kGood.size() + 1, '\n'), "larger than 65536 bytes"}),
    [](const auto& p) { return std::string(p.param.name); });

// A password left out must never hand the next host's secret to this one.
TEST(NetrcFaultText, MissingPasswordNeverGivesTheNextEntrysSecret)
{
    // The password value is missing, so reading on would take the next "machine" as the password;
    // asking for either host must fail the same way.
    const std::string text = "machine 127.0.0.1 login alice password\n"
                             "machine bank.example login bob password bank-secret\n";
    for (const char* host : {"127.0.0.1", "bank.example"}) {
        SCOPED_TRACE(host);
        Credentials creds;
        const NetrcOutcome outcome = FindInNetrc(text, host, creds);
        EXPECT_EQ(outcome.result, NetrcResult::Unusable);
        EXPECT_EQ(outcome.problem, "line 1: no value after \"password\"");
        EXPECT_EQ(creds.user, "");
        EXPECT_EQ(creds.password, "");
    }
}

TEST(NetrcFaultText, LargestTextIsRead)
{
    Credentials creds;
    // The text is exactly 65536 bytes and is accepted; TextTooLarge adds one byte and fails, so
    // the limit is inclusive.
    const std::string text = kGood + std::string(65536 - kGood.size(), ' ');
    EXPECT_EQ(FindInNetrc(text, kHost, creds).result, NetrcResult::Found);
}

struct PathCase {
    const char* name;
    const char* netrc;
    const char* home;
    // A null or empty netrc or home is given as a char pointer, so both mean "not set".
    std::string path; // empty: the user database's home
};

void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.name;
}

class NetrcPathChoice : public ::testing::TestWithParam<PathCase> { };

TEST_P(NetrcPathChoice, NetrcThenHomeThenUserDatabase)
{
    const PathCase& c = GetParam();
    std::string expected = c.path;
    // For the user-database cases the expectation is built from the passwd entry of the effective
    // uid, as NetrcPath is expected to do.
    if (expected.empty()) {
        const passwd* user = getpwuid(geteuid());
        ASSERT_NE(user, nullptr);
        // lexically_normal collapses a doubled slash, the same as the HomeWithSlash case expects.
        expected = (fs::path(user->pw_dir) / ".netrc").lexically_normal().string();
    }
    EXPECT_EQ(zarn::NetrcPath(c.netrc, c.home), expected);
}

// A non-empty netrc setting is used as given, even when relative. Otherwise a non-empty HOME gets
// "/.netrc" appended. Otherwise the user database's home is used.
INSTANTIATE_TEST_SUITE_P(Settings, NetrcPathChoice,
    ::testing::Values(PathCase{"NetrcNamed", "/etc/zarn/netrc", "/home/u", "/etc/zarn/netrc"},
        PathCase{"NetrcRelative", "netrc", "/home/u", "netrc"},
        PathCase{"HomeWhenNetrcEmpty", "", "/home/u", "/home/u/.netrc"},
        PathCase{"HomeWithSlash", nullptr, "/home/u/", "/home/u/.netrc"},
        PathCase{"UserDatabaseWithoutHome", nullptr, nullptr, ""},
        PathCase{"UserDatabaseWhenHomeEmpty", nullptr, "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The checks on the file itself, made on the open descriptor.
class NetrcFile : public ::testing::Test {
protected:
    // If mkdtemp fails, m_folder stays empty and the destructor removes nothing.
    NetrcFile()
    {
        char pattern[] = "/tmp/zarn-netrc-XXXXXX";
        if (::mkdtemp(pattern))
            m_folder = pattern;
    }
    ~NetrcFile() override
    {
        if (!m_folder.empty())
            fs::remove_all(m_folder);
    }

    fs::path Write(std::string_view text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write)
    {
        const fs::path path = m_folder / "netrc";
        // An earlier call in the same test may have left a read-only file; removing it first lets
        // ofstream create the file anew.
        fs::remove(path);
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        // Setting the mode after writing makes it exact, whatever the umask was.
        fs::permissions(path, mode);
        return path;
    }
    // mustExist turns a missing file from a quiet NotFound into Unusable.
    NetrcOutcome LookUp(const fs::path& path, bool mustExist = false)
    {
        return zarn::LookUpNetrcFile(path.string(), kHost, m_creds, mustExist);
    }

    fs::path m_folder;
    Credentials m_creds;
};

TEST_F(NetrcFile, OwnerOnlyFileIsRead)
{
    // Execute bits for group or others do not count; only read or write access by them makes the
    // file unusable.
    for (fs::perms mode : {fs::perms::owner_read, fs::perms::owner_all,
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_exec
                 | fs::perms::others_exec}) {
        const NetrcOutcome outcome = LookUp(Write(kGood, mode));
        EXPECT_EQ(outcome.result, NetrcResult::Found) << outcome.problem;
        EXPECT_EQ(m_creds.user, "alice");
        EXPECT_EQ(m_creds.password, "secret");
    }
}

TEST_F(NetrcFile, GroupOrOthersMayNeitherReadNorWrite)
{
    // The mode in the message is printed as four octal digits.
    const struct {
        fs::perms mode;
        const char* problem;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
            "mode 0644 lets group or others read or write it"},
        {fs::perms::owner_read | fs::perms::group_read, "mode 0440 lets group or others read or write it"},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write,
            "mode 0620 lets group or others read or write it"},
        {fs::perms::owner_read | fs::perms::others_write, "mode 0402 lets group or others read or write it"},
    };
    for (const auto& c : cases) {
        const NetrcOutcome outcome = LookUp(Write(kGood, c.mode));
        EXPECT_EQ(outcome.result, NetrcResult::Unusable);
        EXPECT_EQ(outcome.problem, c.problem);
        EXPECT_EQ(m_creds.user, "");
    }
}

TEST_F(NetrcFile, LinkToAPrivateFileIsRead)
{
    const fs::path target = Write(kGood);
    fs::create_symlink(target, m_folder / "link");
    // The link itself is not refused; its target, a private regular file, is read.
    EXPECT_EQ(LookUp(m_folder / "link").result, NetrcResult::Found);
}

TEST_F(NetrcFile, MissingFileIsQuietUnlessNamed)
{
    // A missing default file is silent, but a file the caller named must exist; the message then
    // carries the system error text.
    const NetrcOutcome quiet = LookUp(m_folder / "none");
    EXPECT_EQ(quiet.result, NetrcResult::NotFound);
    EXPECT_EQ(quiet.problem, "");
    const NetrcOutcome named = LookUp(m_folder / "none", true);
    EXPECT_EQ(named.result, NetrcResult::Unusable);
    EXPECT_EQ(named.problem, "cannot open: No such file or directory");
}

TEST_F(NetrcFile, OnlyARegularFile)
{
    fs::create_directory(m_folder / "dir");
    ASSERT_EQ(mkfifo((m_folder / "fifo").c_str(), 0600), 0);
    // A FIFO without a writer would block a plain open for ever.
    for (const char* name : {"dir", "fifo"}) {
        // A directory and a FIFO both get the same refusal, before any read.
        const NetrcOutcome outcome = LookUp(m_folder / name);
        EXPECT_EQ(outcome.result, NetrcResult::Unusable) << name;
        EXPECT_EQ(outcome.problem, "not a regular file") << name;
    }
}

TEST_F(NetrcFile, TooLargeFileIsNotRead)
{
    // The file is kGood plus 65536 bytes, so it is over the limit by the size of kGood.
    const NetrcOutcome outcome = LookUp(Write(kGood + std::string(65536, '\n')));
    EXPECT_EQ(outcome.result, NetrcResult::Unusable);
    EXPECT_EQ(outcome.problem, "larger than 65536 bytes");
}

TEST_F(NetrcFile, SyntaxFaultIsReported)
{
    const NetrcOutcome outcome = LookUp(Write(kGood + "login \"open"));
    EXPECT_EQ(outcome.result, NetrcResult::Unusable);
    EXPECT_EQ(outcome.problem, "line 2: unclosed quote");
}

TEST_F(NetrcFile, FileOfAnotherUserIsNotUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    const fs::path path = Write(kGood);
    // Handing the file to a uid other than the running root's needs root, which the skip above
    // ensures.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    const NetrcOutcome outcome = LookUp(path);
    EXPECT_EQ(outcome.result, NetrcResult::Unusable);
    EXPECT_EQ(outcome.problem, "owned by another user");
}

} // namespace
