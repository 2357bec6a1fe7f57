// A job has no overall deadline; timeout(1) gives it one by ending zarn with
// SIGTERM, then SIGKILL. Ended by either at any point, zarn leaves the job
// file in place unless the page was completely stored, and a rerun completes
// the job.
#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "JobFixture.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

const std::string kBody = PatternBytes(41, 200 * 1024);

std::string LengthHead()
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n";
}

struct StopCase {
    const char* name;
    // The first connection's reply; the rerun's connection gets the whole page.
    Script first;
    // Sent by the test once the status line is out (or, with waitForStatus
    // false, once the request has arrived); 0: none.
    int externalSignal;
    bool waitForStatus;
    // ZARN_FAULT_SIGNAL for the preloaded library: a signal at an exact point
    // of storing the page; empty: none.
    const char* faultSignal;
    int endedBy;
    bool stored; // the page was completely stored and acknowledged
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class StoppedRunTest : public JobTest, public ::testing::WithParamInterface<StopCase> { };

TEST_P(StoppedRunTest, JobStaysUnlessStoredAndARerunCompletesIt)
{
    const StopCase& c = GetParam();
    ScriptedServer server({c.first, Script{true, {Step::Send(Reply200(kBody))}}});
    WriteJob(server.Url("/page"));
    RunOptions options;
    if (*c.faultSignal)
        options.env = {{"LD_PRELOAD", std::string(FaultsLibrary())}, {"ZARN_FAULT_SIGNAL", c.faultSignal}};
    ZarnProcess zarn({JobPath().string()}, options);
    if (c.externalSignal != 0) {
        if (c.waitForStatus) {
            ASSERT_TRUE(zarn.WaitForOut(StatusLine(200)));
        } else {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (server.Requests().empty() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(server.Requests().size(), 1u) << "the request never arrived";
        }
        zarn.Signal(c.externalSignal);
    }
    RunResult r = zarn.Finish();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, c.endedBy) << "exit code " << r.exitCode << ": " << r.err;

    if (c.stored) {
        ExpectJobDeleted();
        EXPECT_TRUE(ReadBytes(OutPath()) == std::optional<std::string>(kBody));
        return;
    }
    ExpectJobKept();
    ExpectCompleted(Run(), 200, kBody);
    EXPECT_EQ(server.Connections(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Points, StoppedRunTest,
    ::testing::Values(
        StopCase{"TermWaitingForTheHead", Script{true, {Step::Stall()}}, SIGTERM, false, "", SIGTERM, false},
        StopCase{"TermInsideTheBody",
            Script{true, {Step::Send(LengthHead() + kBody.substr(0, 150 * 1024)), Step::Stall()}}, SIGTERM,
            true, "", SIGTERM, false},
        StopCase{"KillInsideTheBody",
            Script{true, {Step::Send(LengthHead() + kBody.substr(0, 150 * 1024)), Step::Stall()}}, SIGKILL,
            true, "", SIGKILL, false},
        // Every byte is there, but a body that ends at the close is not
        // known to be whole before the close.
        StopCase{"TermBeforeTheClosingClose",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\n\r\n" + kBody), Step::Stall()}}, SIGTERM, true, "",
            SIGTERM, false},
        StopCase{"TermAfterTheDataSync", Script{true, {Step::Send(Reply200(kBody))}}, 0, false,
            "after:fdatasync:15", SIGTERM, false},
        StopCase{"KillJustBeforeTheJobFileGoes", Script{true, {Step::Send(Reply200(kBody))}}, 0, false,
            "before:unlink:9", SIGKILL, false},
        StopCase{"TermJustAfterTheJobFileWent", Script{true, {Step::Send(Reply200(kBody))}}, 0, false,
            "after:unlink:15", SIGTERM, true}),
    ByName());

} // namespace
} // namespace zarn::test
