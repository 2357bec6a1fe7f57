// The job runner as a caller meets it: arguments, job files, the echo lines
// and the URLs that are refused before any connection.
#include <cstring>
#include <string>
#include <vector>

#include "JobFixture.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

TEST(JobRunnerTest, NoArgumentShowsUsage)
{
    RunResult r = RunZarn({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "\nUsage: zarn JOBFILE\n");
}

struct UnreadableCase {
    const char* name;
    const char* path; // below the test folder; empty: the empty argument
    int error;
};

class UnreadableJobTest : public JobTest, public ::testing::WithParamInterface<UnreadableCase> { };

TEST_P(UnreadableJobTest, ReportsAndEndsWithLocalFailure)
{
    const UnreadableCase& c = GetParam();
    fs::create_directory(Folder() / "a-folder");
    const std::string path = *c.path ? (Folder() / c.path).string() : std::string();
    RunResult r = RunZarn({path});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "\nError: cannot read job file '" + path + "': " + std::strerror(c.error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Jobs, UnreadableJobTest,
    ::testing::Values(UnreadableCase{"Missing", "no-such.job", ENOENT},
        UnreadableCase{"Folder", "a-folder", EISDIR}, UnreadableCase{"EmptyPath", "", ENOENT}),
    ByName());

class EchoTest : public JobTest { };

TEST_F(EchoTest, EchoLinesRequestAndExtraArgumentsIgnored)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("page"))}});
    WriteJob(server.Url("/dir/page.html"));
    RunResult r = RunZarn({JobPath().string(), "ignored", "also ignored"});
    ExpectCompleted(r, 200, "page");

    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.substr(0, request.find("\r\n") + 2), "GET /dir/page.html HTTP/1.0\r\n");
    EXPECT_NE(request.find("\r\nAccept: */*\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: MFC_Zarn_Sample\r\n"), std::string::npos) << request;
    EXPECT_NE(
        request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos)
        << request;
}

TEST_F(EchoTest, RelativePathsCountFromTheWorkingDirectory)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("relative"))}});
    WriteJob(server.Url("/"), "page.out");
    RunOptions options;
    options.workingDir = Folder();
    RunResult r = RunZarn({"page.job"}, options);
    ExpectCompleted(r, 200, "relative");
}

TEST_F(EchoTest, PasswordInUrlIsMaskedAndNotSent)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("x"))}});
    const std::string port = std::to_string(server.Port());
    WriteJob("http://user:pa55word@127.0.0.1:" + port + "/x");
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        r.out, EchoHead("http://user:****@127.0.0.1:" + port + "/x", OutPath().string()) + StatusLine(200));
    EXPECT_EQ(r.err, "\n");
    EXPECT_EQ(r.out.find("pa55word"), std::string::npos);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].find("Authorization"), std::string::npos)
        << "the URL's user info is never used: " << server.Requests()[0];
}

// An '@' in the query or the fragment is no user info, behind a port too: the
// page is fetched, the URL echoed as written.
TEST_F(EchoTest, AtInTheQueryIsFetched)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("found"))}});
    WriteJob(server.Url("/find?mail=a@b.example#to@c.example"));
    RunResult r = Run();
    ExpectCompleted(r, 200, "found");
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /find?mail=a@b.example HTTP/1.0");
}

// Line ends and blanks are part of the values: the echo shows them as they are.
TEST_F(EchoTest, JobFileLinesAreTakenAsBytes)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("blank"))}});
    const std::string url = server.Url("/");
    const std::string output = OutPath().string() + " ";
    m_url = url;
    m_output = output;
    m_jobText = url + "\r\n" + output + "\r\nthird line\r\n";
    WriteBytes(JobPath(), m_jobText);
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Head() + StatusLine(200));
    EXPECT_EQ(ReadBytes(output), std::optional<std::string>("blank"));
    ExpectJobDeleted();
}

// A line the job file's rules did not count as its writer meant: the refusal
// it caused, then a note that names the rule.
struct JobLineCase {
    const char* name;
    std::string (*text)(const std::string& url, const std::string& output);
    int exitCode;
    const char* refusal; // "{output}" stands for the output path as echoed
    const char* note;
};

class JobLineTest : public JobTest, public ::testing::WithParamInterface<JobLineCase> { };

TEST_P(JobLineTest, RefusalIsFollowedByANote)
{
    const JobLineCase& c = GetParam();
    ScriptedServer server(Script{true, {Step::Send(Reply200("page"))}});
    m_jobText = c.text(server.Url("/page"), OutPath().string());
    WriteBytes(JobPath(), m_jobText);
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, "\n" + std::string(c.refusal) + "\n" + c.note + "\n");
    ExpectJobKept();
    ExpectNoOutput();
}

INSTANTIATE_TEST_SUITE_P(Lines, JobLineTest,
    ::testing::Values(
        JobLineCase{"LineFeedsOnly", [](const std::string& u, const std::string& o) { return u + "\n" + o + "\n"; },
            1, "Error: can only use URLs beginning with http://",
            "Note: line 1 of the job file ends in a line feed without a carriage return; a line counts only "
            "when a carriage return ends it"},
        JobLineCase{"SecondLineEndsInLineFeed",
            [](const std::string& u, const std::string& o) { return u + "\r\n" + o + "\n"; }, 3,
            "Error: cannot create output file '': No such file or directory",
            "Note: line 2 of the job file ends in a line feed without a carriage return; a line counts only "
            "when a carriage return ends it"},
        // The first line's line feed leaves no second line: the output path
        // is refused, and the note names the line at fault.
        JobLineCase{"FirstLineEndsInLineFeed",
            [](const std::string& u, const std::string& o) { return u + "\n" + o + "\r\n"; }, 3,
            "Error: cannot create output file '': No such file or directory",
            "Note: line 1 of the job file ends in a line feed without a carriage return; a line counts only "
            "when a carriage return ends it"},
        JobLineCase{"SecondLineCut",
            [](const std::string& u, const std::string& o) {
                return u + "\r\n" + o + std::string(499, 'x') + "\r\n";
            },
            3, "Error: cannot create output file '': No such file or directory",
            "Note: line 2 of the job file has no carriage return within the first 499 bytes, the only ones "
            "read; a line counts only when a carriage return ends it"}),
    ByName());

struct RefusedCase {
    const char* name;
    std::string url;       // "{port}" stands for a live server's port
    std::string note = ""; // the line after the refusal, if any
};

class RefusedUrlTest : public JobTest, public ::testing::WithParamInterface<RefusedCase> { };

TEST_P(RefusedUrlTest, RefusedBeforeAnyConnection)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("never"))}});
    std::string url = GetParam().url;
    if (size_t at = url.find("{port}"); at != std::string::npos)
        url.replace(at, 6, std::to_string(server.Port()));
    WriteJob(url);
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err, "\nError: can only use URLs beginning with http://\n" + GetParam().note);
    ExpectJobKept();
    ExpectNoOutput();
    EXPECT_EQ(server.Connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Urls, RefusedUrlTest,
    ::testing::Values(RefusedCase{"Https", "https://127.0.0.1:{port}/",
                          "Note: https is off; ZARN_HTTPS=1 in the environment turns it on\n"},
        RefusedCase{"Ftp", "ftp://127.0.0.1:{port}/file"}, RefusedCase{"File", "file:///etc/hostname"},
        RefusedCase{"Empty", ""}, RefusedCase{"Garbage", "not a url at all"},
        RefusedCase{"NoScheme", "127.0.0.1:{port}/page"}),
    ByName());

} // namespace
} // namespace zarn::test
