// One job, one run: while a zarn works on a job file, a second zarn started
// on the same file ends at once and touches nothing.
#include <memory>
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
    EXPECT_EQ(second.exitCode, 3);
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
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.out, kBanner);
    EXPECT_EQ(second.err, InUseReport(link.string()));
    EXPECT_EQ(server->Connections(), 1u);
    server.reset();
    EXPECT_EQ(first.Finish().exitCode, 2);
    ExpectJobKept();
}

} // namespace
} // namespace zarn::test
