// One job, one run: while a zarn works on a job file, a second zarn started
// on the same file ends at once with exit code 4 and touches nothing; and a
// run deletes only the job file it ran.
#include <memory>
#include <ostream>
#include <string>

#include "JobFixture.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

const std::string kBody = PatternBytes(17, 6000);

std::string InUseReport(const std::string& path)
{
    return "\nError: cannot read job file '" + path + "': it is in use by another run\n";
}

TEST_F(JobTest, SecondRunOnABusyJobIsRefused)
{
    // The first run is held inside the body until the server goes away.
    const std::string head
        = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n";
    auto server = std::make_unique<ScriptedServer>(Script{true,
        {Step::Send(head + kBody.substr(0, 1000)), Step::Pause(20000), Step::Send(kBody.substr(1000))}});
    WriteJob(server->Url("/busy"));
    ZarnProcess first({JobPath().string()});
    ASSERT_TRUE(first.WaitForOut(StatusLine(200)));

    RunResult second = Run();
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 4) << "busy is not a failure that needs a person";
    EXPECT_EQ(second.out, kBanner) << "no echo lines from a refused run";
    EXPECT_EQ(second.err, InUseReport(JobPath().string()));
    EXPECT_EQ(server->Connections(), 1u) << "the second run must not fetch";
    ExpectJobKept();

    // The first run is cut short; its lock goes with it.
    server.reset();
    RunResult firstResult = first.Finish();
    ExpectInternetFailure(firstResult, 12030, StatusLine(200));
    EXPECT_EQ(ReadBytes(OutPath()), std::optional<std::string>(kBody.substr(0, 1000)));

    ScriptedServer again(Script{true, {Step::Send(Reply200(kBody))}});
    WriteJob(again.Url("/busy"));
    ExpectCompleted(Run(), 200, kBody);
}

// The lock follows the file, not the name it is given by.
TEST_F(JobTest, BusyJobReachedThroughAnotherPathIsRefused)
{
    auto server = std::make_unique<ScriptedServer>(
        Script{true, {Step::Send(Reply200(kBody).substr(0, 500)), Step::Pause(20000)}});
    WriteJob(server->Url("/busy"));
    const std::filesystem::path link = Folder() / "link.job";
    std::filesystem::create_symlink(JobPath(), link);
    ZarnProcess first({JobPath().string()});
    ASSERT_TRUE(first.WaitForOut(StatusLine(200)));

    RunResult second = RunZarn({link.string()});
    EXPECT_EQ(second.exitCode, 4);
    EXPECT_EQ(second.out, kBanner);
    EXPECT_EQ(second.err, InUseReport(link.string()));
    EXPECT_EQ(server->Connections(), 1u);
    server.reset();
    EXPECT_EQ(first.Finish().exitCode, 2);
    ExpectJobKept();
}

// A spooler re-queues a job while it runs (mv new.job page.job, or rm and
// write again): the run stores its own page, and the new job file stays to
// be run, never deleted unrun.
struct ReplaceCase {
    const char* name;
    void (*replace)(const std::filesystem::path& job, const std::string& text);
};

void PrintTo(const ReplaceCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReplacedJobTest : public JobTest, public ::testing::WithParamInterface<ReplaceCase> { };

TEST_P(ReplacedJobTest, NewJobFileIsLeftToRun)
{
    const std::string head
        = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n";
    ScriptedServer server(Script{true, {Step::Send(head), Step::Pause(1000), Step::Send(kBody)}});
    WriteJob(server.Url("/old"));
    const std::string oldHead = Head();
    ZarnProcess zarn({JobPath().string()});
    ASSERT_TRUE(zarn.WaitForOut(StatusLine(200)));

    const std::string next = PatternBytes(91, 3000);
    ScriptedServer nextServer(Script{true, {Step::Send(Reply200(next))}});
    const std::string nextOutput = (Folder() / "next.out").string();
    GetParam().replace(JobPath(), JobText(nextServer.Url("/new"), nextOutput));
    RunResult r = zarn.Finish();

    EXPECT_EQ(r.exitCode, 0) << "this run's page is stored";
    EXPECT_EQ(r.out, oldHead + StatusLine(200));
    EXPECT_EQ(r.err,
        "\nNote: the job file '" + JobPath().string()
            + "' was replaced during the run; the new one is left to run\n");
    EXPECT_TRUE(ReadBytes(OutPath()) == std::optional<std::string>(kBody));
    EXPECT_EQ(ReadBytes(JobPath()), std::optional<std::string>(JobText(nextServer.Url("/new"), nextOutput)))
        << "the new job must stay as it was written";
    EXPECT_EQ(nextServer.Connections(), 0u);

    // Whoever finds the job file after the run runs it.
    RunResult again = Run();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    ExpectJobDeleted();
    EXPECT_TRUE(ReadBytes(nextOutput) == std::optional<std::string>(next));
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedJobTest,
    ::testing::Values(ReplaceCase{"RenamedOver",
                          [](const std::filesystem::path& job, const std::string& text) {
                              const std::filesystem::path written = job.string() + ".tmp";
                              WriteBytes(written, text);
                              std::filesystem::rename(written, job);
                          }},
        ReplaceCase{"DeletedAndWrittenAgain",
            [](const std::filesystem::path& job, const std::string& text) {
                std::filesystem::remove(job);
                WriteBytes(job, text);
            }}),
    ByName());

} // namespace
} // namespace zarn::test
