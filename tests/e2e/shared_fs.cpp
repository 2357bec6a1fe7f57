// The job file's lock on file systems that lock differently from a local one.
// NFS grants an exclusive flock only to a descriptor open for writing (EBADF
// otherwise); some cluster file systems cannot lock at all (ENOLCK, ENOSYS,
// EOPNOTSUPP). A preloaded library plays those answers here.
#include <memory>
#include <ostream>
#include <string>

#include "JobFixture.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

const std::string kBody = PatternBytes(29, 7000);

RunOptions WithLockFault(const char* mode)
{
    RunOptions options;
    if (*mode)
        options.env = {{"LD_PRELOAD", std::string(FaultsLibrary())}, {"ZARN_FAULT_FLOCK", mode}};
    return options;
}

struct LockCase {
    const char* name;
    const char* flock;  // ZARN_FAULT_FLOCK; empty: the real flock
    bool readOnlyJob;   // the run may read the job file but not write it
};

void PrintTo(const LockCase& c, std::ostream* out)
{
    *out << c.name;
}

class SharedFileSystemTest : public JobTest, public ::testing::WithParamInterface<LockCase> { };

// Whatever the file system makes of the lock, the job runs to its end.
TEST_P(SharedFileSystemTest, JobRuns)
{
    const LockCase& c = GetParam();
    RunOptions options = WithLockFault(c.flock);
    if (c.readOnlyJob) {
        if (!UnprivilegedRunsPossible())
            GTEST_SKIP() << "running as root without a user nobody: permission bits would not hold";
        options.unprivileged = true;
        // The folder is the run's to delete the job file in; the file is not its to write.
        fs::permissions(Folder(), fs::perms::all);
    }
    ScriptedServer server(Script{true, {Step::Send(Reply200(kBody))}});
    fs::create_directory(Folder() / "out");
    fs::permissions(Folder() / "out", fs::perms::all);
    WriteJob(server.Url("/"), (Folder() / "out" / "page.out").string());
    if (c.readOnlyJob)
        fs::permissions(JobPath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Head() + StatusLine(200));
    EXPECT_EQ(r.err, "\n");
    ExpectJobDeleted();
    EXPECT_TRUE(ReadBytes(Folder() / "out" / "page.out") == std::optional<std::string>(kBody));
}

INSTANTIATE_TEST_SUITE_P(Locks, SharedFileSystemTest,
    ::testing::Values(LockCase{"LocalReadOnlyJob", "", true}, LockCase{"NoLocksAvailable", "ENOLCK", false},
        LockCase{"LockingNotImplemented", "ENOSYS", false},
        LockCase{"LockingNotSupported", "EOPNOTSUPP", false}, LockCase{"NfsWritableJob", "nfs", false},
        LockCase{"NfsReadOnlyJob", "nfs", true}),
    ByName());

// Where the job file may be written, NFS still keeps one run per job.
TEST_F(JobTest, NfsLockKeepsOneRunPerJob)
{
    auto server = std::make_unique<ScriptedServer>(
        Script{true, {Step::Send(Reply200(kBody).substr(0, 500)), Step::Stall()}});
    WriteJob(server->Url("/"));
    ZarnProcess first({JobPath().string()}, WithLockFault("nfs"));
    ASSERT_TRUE(first.WaitForOut(StatusLine(200)));

    RunResult second = Run(WithLockFault("nfs"));
    EXPECT_EQ(second.exitCode, 4);
    EXPECT_EQ(second.err,
        "\nError: cannot read job file '" + JobPath().string() + "': it is in use by another run\n");
    EXPECT_EQ(server->Connections(), 1u);
    server.reset();
    EXPECT_EQ(first.Finish().exitCode, 2);
    ExpectJobKept();
}

} // namespace
} // namespace zarn::test
