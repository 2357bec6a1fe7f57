// The usage text and the version: asked for only by a first argument of
// exactly "--help", "-h" or "--version"; every other argument is still a job
// file's path.
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "JobFixture.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

const std::string kHelp = std::string(kBanner) + R"(
Usage: zarn JOBFILE
       zarn --help | -h
       zarn --version

Fetches the web page that JOBFILE names and stores the body of the reply.

JOBFILE (CR LF line ends; only its first 499 bytes count):
  line 1  the URL to fetch, http:// (https:// with ZARN_HTTPS=1)
  line 2  the path of the output file
  e.g.    printf 'http://example.com/\r\n/tmp/page.html\r\n' > page.job

Exit codes:
  0  the job ran to its end, whatever the HTTP status: JOBFILE is
     deleted, the output file is complete (empty unless the status is 200)
  1  refused: no JOBFILE, not an http:// URL, password prompt cancelled
  2  the network or the server failed: worth a later retry, which
     resumes a cut body when the server proves the page unchanged
  3  a local file failed (job file, output file) or memory ran out
  4  the job belongs to another run; nothing was done
JOBFILE stays in place unless the exit code is 0.

With ZARN_HTTPS=1, https:// pages are fetched too: the server's
certificate is checked against the system's CA bundle, or SSL_CERT_FILE
and SSL_CERT_DIR when set; a fault ends with error 12037, 12038, 12045,
12157 or 12169 (exit code 2).
The proxy comes from http_proxy (https_proxy for https), with no_proxy.
A job file named -h, --help or --version runs as ./-h, ./--help or
./--version.
More in the manual: man zarn
)";

const std::string kVersion = std::string(kBanner) + "zarn " + ZARN_VERSION + "\n";

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    std::string_view out = kHelp; // when the arguments ask for no job
};

void PrintTo(const ArgsCase& c, std::ostream* out)
{
    *out << c.name;
}

class HelpTest : public ::testing::TestWithParam<ArgsCase> { };

// A job file that bears the argument's name changes nothing.
TEST_P(HelpTest, AnswersOnStandardOutputOnly)
{
    TempFolder folder;
    for (const std::string& arg : GetParam().args)
        WriteBytes(folder / arg, JobText("http://127.0.0.1:1/", (folder / "page.out").string()));
    RunOptions options;
    options.workingDir = folder.Path();
    RunResult r = RunZarn(GetParam().args, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Args, HelpTest,
    ::testing::Values(ArgsCase{"Long", {"--help"}}, ArgsCase{"Short", {"-h"}},
        ArgsCase{"FurtherArgumentsIgnored", {"-h", "page.job"}}, ArgsCase{"Version", {"--version"}, kVersion},
        ArgsCase{"VersionFurtherArgumentsIgnored", {"--version", "page.job"}, kVersion}),
    ByName());

class NotHelpTest : public ::testing::TestWithParam<ArgsCase> { };

// Only the exact spellings ask for help; anything else is a path like any other.
TEST_P(NotHelpTest, TakenAsJobFilePath)
{
    TempFolder folder;
    RunOptions options;
    options.workingDir = folder.Path();
    RunResult r = RunZarn(GetParam().args, options);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(
        r.err, "\nError: cannot read job file '" + GetParam().args[0] + "': " + std::strerror(ENOENT) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Args, NotHelpTest,
    ::testing::Values(ArgsCase{"Capitals", {"--HELP"}}, ArgsCase{"SingleDashLong", {"-help"}},
        ArgsCase{"WithValue", {"--help=all"}}, ArgsCase{"TrailingBlank", {"-h "}},
        ArgsCase{"DotSlash", {"./-h"}}, ArgsCase{"HelpSecond", {"page.job", "--help"}},
        ArgsCase{"VersionCapitals", {"--VERSION"}}, ArgsCase{"VersionShort", {"-v"}},
        ArgsCase{"VersionDotSlash", {"./--version"}}, ArgsCase{"VersionSecond", {"page.job", "--version"}}),
    ByName());

class DashNamedJobTest : public JobTest { };

TEST_F(DashNamedJobTest, JobFileNamedDashHRunsAsDotSlash)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("dash"))}});
    const std::string output = (Folder() / "page.out").string();
    const std::string text = JobText(server.Url("/"), output);
    WriteBytes(Folder() / "-h", text);
    RunOptions options;
    options.workingDir = Folder();
    RunResult r = RunZarn({"./-h"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, EchoHead(server.Url("/"), output) + StatusLine(200));
    EXPECT_EQ(r.err, "\n");
    EXPECT_FALSE(fs::exists(Folder() / "-h")) << "the job file must be gone";
    EXPECT_EQ(ReadBytes(output), std::optional<std::string>("dash"));
}

} // namespace
} // namespace zarn::test
