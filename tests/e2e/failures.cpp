// Failures of the network and of the local files. A deleted job file and exit
// code 0 must always mean that the page is stored in full.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "JobFixture.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

const std::string kBody = PatternBytes(3, 5000);

bool ImmutableSupported(const fs::path& folder)
{
    const fs::path probe = folder / "immutable-probe";
    WriteBytes(probe, "");
    bool ok = SetImmutable(probe, true);
    SetImmutable(probe, false);
    fs::remove(probe);
    return ok;
}

// Output paths that cannot be created: the job stays, nothing is written.
struct CreateCase {
    const char* name;
    // Prepares the folder and gives the output path.
    std::function<std::string(const fs::path& folder)> prepare;
    int error;
    bool needsImmutable;
};

class CreateFailureTest : public JobTest, public ::testing::WithParamInterface<CreateCase> { };

TEST_P(CreateFailureTest, ReportedWithExitCode3)
{
    const CreateCase& c = GetParam();
    if (c.needsImmutable && !ImmutableSupported(Folder()))
        GTEST_SKIP() << "the file system of " << Folder() << " has no immutable attribute";
    ScriptedServer server(Script{true, {Step::Send(Reply200(kBody))}});
    const std::string output = c.prepare(Folder());
    const bool wasFolder = fs::is_directory(output);
    const std::optional<std::string> before = wasFolder ? std::nullopt : ReadBytes(output);
    WriteJob(server.Url("/"), output);
    RunResult r = Run();
    ExpectLocalFailure(
        r, "Error: cannot create output file '" + output + "': " + std::strerror(c.error), StatusLine(200));
    ExpectJobKept();
    if (wasFolder)
        EXPECT_TRUE(fs::is_directory(output));
    else
        EXPECT_EQ(ReadBytes(output), before) << "what is there must stay as it was";
}

INSTANTIATE_TEST_SUITE_P(Outputs, CreateFailureTest,
    ::testing::Values(
        CreateCase{"MissingFolder", [](const fs::path& f) { return (f / "missing" / "page.out").string(); },
            ENOENT, false},
        CreateCase{"FolderInItsPlace",
            [](const fs::path& f) {
                fs::create_directory(f / "page.out");
                return (f / "page.out").string();
            },
            EISDIR, false},
        CreateCase{"EmptyPath", [](const fs::path&) { return std::string(); }, ENOENT, false},
        CreateCase{"FolderRefusesNewFiles",
            [](const fs::path& f) {
                fs::create_directory(f / "locked");
                SetImmutable(f / "locked", true);
                return (f / "locked" / "page.out").string();
            },
            EPERM, true},
        CreateCase{"ExistingFileImmutable",
            [](const fs::path& f) {
                WriteBytes(f / "page.out", "kept as it is");
                SetImmutable(f / "page.out", true);
                return (f / "page.out").string();
            },
            EPERM, true}),
    ByName());

// A full disk: the bytes cannot be stored, so the job must stay.
class FullDiskTest : public JobTest, public ::testing::WithParamInterface<size_t> { };

TEST_P(FullDiskTest, WriteFailureKeepsTheJob)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200(PatternBytes(0, GetParam())))}});
    WriteJob(server.Url("/"), "/dev/full");
    RunResult r = Run();
    ExpectLocalFailure(r,
        "Error: cannot write output file '/dev/full': " + std::string(std::strerror(ENOSPC)),
        StatusLine(200));
    ExpectJobKept();
}

// One byte meets the full disk only at the end; a large body while it is copied.
INSTANTIATE_TEST_SUITE_P(Bodies, FullDiskTest, ::testing::Values(1, 1023, 1024 * 1024),
    [](const auto& p) { return "Bytes" + std::to_string(p.param); });

TEST_F(JobTest, NullDeviceAsOutputCompletes)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200(kBody))}});
    WriteJob(server.Url("/"), "/dev/null");
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Head() + StatusLine(200));
    EXPECT_EQ(r.err, "\n");
    ExpectJobDeleted();
}

// The output names the job file itself: refused before anything is changed.
struct SelfCase {
    const char* name;
    // Gives the output path that leads to the job file at jobPath.
    std::function<std::string(const fs::path& folder, const fs::path& jobPath)> output;
};

class OutputIsJobFileTest : public JobTest, public ::testing::WithParamInterface<SelfCase> { };

TEST_P(OutputIsJobFileTest, RefusedAndJobUntouched)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200(kBody))}});
    const std::string output = GetParam().output(Folder(), JobPath());
    WriteJob(server.Url("/"), output);
    RunOptions options;
    options.workingDir = Folder();
    RunResult r = Run(options);
    ExpectLocalFailure(
        r, "Error: cannot create output file '" + output + "': it is the job file", StatusLine(200));
    ExpectJobKept();
}

INSTANTIATE_TEST_SUITE_P(Paths, OutputIsJobFileTest,
    ::testing::Values(SelfCase{"SamePath", [](const fs::path&, const fs::path& job) { return job.string(); }},
        SelfCase{"OtherSpelling",
            [](const fs::path& f, const fs::path& job) {
                return (f / "." / ".." / f.filename() / job.filename()).string();
            }},
        SelfCase{"Relative", [](const fs::path&, const fs::path& job) { return job.filename().string(); }},
        SelfCase{"Symlink",
            [](const fs::path& f, const fs::path& job) {
                fs::create_symlink(job, f / "link.out");
                return (f / "link.out").string();
            }},
        SelfCase{"HardLink",
            [](const fs::path& f, const fs::path& job) {
                // The job file is written after this; a hard link needs it now.
                WriteBytes(job, "");
                fs::create_hard_link(job, f / "hard.out");
                return (f / "hard.out").string();
            }}),
    ByName());

// The job file given through a symlink, the output naming the real file.
TEST_F(JobTest, JobFileReachedThroughSymlinkIsStillTheJobFile)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200(kBody))}});
    const fs::path link = Folder() / "link.job";
    WriteJob(server.Url("/"), JobPath().string());
    fs::create_symlink(JobPath(), link);
    RunResult r = RunZarn({link.string()});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "\nError: cannot create output file '" + JobPath().string() + "': it is the job file\n");
    ExpectJobKept();
}

// Not one descriptor to spare while zarn waits for the reply: the run ends as
// it does without the wait. Nothing the name lookup leaves behind needs a
// descriptor later: the C library's lookup thread loaded libgcc_s as it
// ended, a second after the lookup, and aborted the run when it could not.
TEST_F(JobTest, NoDescriptorToSpareAfterTheLookupEndsInOrder)
{
#ifdef ZARN_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime checks memory through a pipe of its own: with no descriptor to spare "
                    "it reports every virtual call as an invalid object";
#endif
    ScriptedServer quick(Script{true, {Step::Send(Reply200(kBody))}});
    ScriptedServer slow(Script{true, {Step::Pause(2000), Step::Send(Reply200(kBody))}});
    // The fewest descriptors the request goes out with: all are taken while
    // the reply is awaited.
    RunOptions options;
    RunResult expected;
    for (options.descriptorLimit = 4; options.descriptorLimit < 32; ++options.descriptorLimit) {
        WriteJob("http://localhost:" + std::to_string(quick.Port()) + "/page");
        expected = Run(options);
        if (expected.out.find(StatusLine(200)) != std::string::npos)
            break;
    }
    ASSERT_LT(options.descriptorLimit, 32u) << expected.err;
    fs::remove(OutPath());

    WriteJob("http://localhost:" + std::to_string(slow.Port()) + "/page");
    const RunResult r = Run(options);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exitCode, expected.exitCode) << r.err;
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(slow.Requests().size(), 1u);
}

// The job file cannot be deleted: the page is stored, but the caller is told.
struct DeleteCase {
    const char* name;
    bool jobImmutable;    // the job file itself
    bool folderImmutable; // the folder that holds it
    int error;
};

class DeleteFailureTest : public JobTest, public ::testing::WithParamInterface<DeleteCase> { };

TEST_P(DeleteFailureTest, ReportedAfterTheOutputIsComplete)
{
    const DeleteCase& c = GetParam();
    if (!ImmutableSupported(Folder()))
        GTEST_SKIP() << "the file system of " << Folder() << " has no immutable attribute";
    ScriptedServer server(Script{true, {Step::Send(Reply200(kBody))}});
    fs::create_directory(Folder() / "out");
    const fs::path output = Folder() / "out" / "page.out";
    WriteJob(server.Url("/"), output.string());
    if (c.jobImmutable) {
        ASSERT_TRUE(SetImmutable(JobPath(), true));
    }
    if (c.folderImmutable) {
        ASSERT_TRUE(SetImmutable(Folder(), true));
    }
    RunResult r = Run();
    SetImmutable(Folder(), false);
    SetImmutable(JobPath(), false);

    ExpectLocalFailure(r,
        "Error: cannot delete job file '" + JobPath().string() + "': " + std::strerror(c.error),
        StatusLine(200));
    ExpectJobKept();
    EXPECT_EQ(ReadBytes(output), std::optional<std::string>(kBody));
}

INSTANTIATE_TEST_SUITE_P(Jobs, DeleteFailureTest,
    ::testing::Values(
        DeleteCase{"JobImmutable", true, false, EPERM}, DeleteCase{"FolderImmutable", false, true, EPERM}),
    ByName());

TEST_F(JobTest, JobFileThatVanishedDuringTheDownload)
{
    // The body waits until the test has removed the job file.
    std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n";
    ScriptedServer server(Script{true, {Step::Send(head), Step::Pause(1000), Step::Send(kBody)}});
    WriteJob(server.Url("/"));
    ZarnProcess zarn({JobPath().string()});
    ASSERT_TRUE(zarn.WaitForOut(StatusLine(200)));
    fs::remove(JobPath());
    RunResult r = zarn.Finish();
    ExpectLocalFailure(r,
        "Error: cannot delete job file '" + JobPath().string() + "': " + std::strerror(ENOENT),
        StatusLine(200));
    EXPECT_EQ(ReadBytes(OutPath()), std::optional<std::string>(kBody));
}

// A drop box (mode 0333): files can be made in it, but the folder cannot be
// opened to sync the new entry. The page is stored all the same.
TEST_F(JobTest, CompletePageInWriteOnlyFolder)
{
    if (!UnprivilegedRunsPossible())
        GTEST_SKIP() << "running as root without a user nobody: permission bits would not hold";
    ScriptedServer server(Script{true, {Step::Send(Reply200(kBody))}});
    const fs::path dropBox = Folder() / "drop";
    fs::create_directory(dropBox);
    fs::permissions(dropBox, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write
            | fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
    // The job's folder open to the run, which deletes the job file there.
    fs::permissions(Folder(), fs::perms::all);
    const fs::path output = dropBox / "page.out";
    WriteJob(server.Url("/"), output.string());
    RunOptions options;
    options.unprivileged = true;
    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Head() + StatusLine(200));
    EXPECT_EQ(r.err, "\n");
    ExpectJobDeleted();
    EXPECT_TRUE(ReadBytes(output) == std::optional<std::string>(kBody));
}

// An exception that nothing in zarn expects (here thrown by a preloaded recv)
// is zarn's own fault: reported as the internal error, not as a lack of
// memory, the job kept. The test build with short waits shares the C++
// runtime with the preloaded library, which the exception must unwind through.
TEST_F(JobTest, UnexpectedExceptionIsAnInternalError)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200(kBody))}});
    WriteJob(server.Url("/"));
    RunOptions options;
    options.binary = ShortTimeoutsBinary();
    options.env = {{"LD_PRELOAD", std::string(FaultsLibrary())}, {"ZARN_FAULT_THROW", "recv"}};
    RunResult r = Run(options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err, "\nError: (12004) An internal error occurred.\n\n");
    ExpectJobKept();
    ExpectNoOutput();
}

} // namespace
} // namespace zarn::test

namespace zarn::test {
namespace {

// A named pipe that nobody opens at the other end: an open that waits for
// the peer would wait forever, and a bad input must end the run, not hang it.
constexpr auto kFifoLimit = std::chrono::seconds(10);

TEST_F(JobTest, OutputFifoWithoutReaderIsAnError)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200(kBody))}});
    const fs::path fifo = Folder() / "page.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteJob(server.Url("/"), fifo.string());
    RunOptions options;
    options.limit = kFifoLimit;
    RunResult r = Run(options);
    EXPECT_FALSE(r.timedOut) << "zarn waited for a reader of the output pipe";
    EXPECT_EQ(r.exitCode, 3);
    const std::string prefix = "\nError: cannot create output file '" + fifo.string() + "': ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    ExpectJobKept();
}

TEST_F(JobTest, JobFifoWithoutWriterEnds)
{
    const fs::path fifo = Folder() / "job.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    options.limit = kFifoLimit;
    RunResult r = RunZarn({fifo.string()}, options);
    EXPECT_FALSE(r.timedOut) << "zarn waited for a writer of the job pipe";
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.out.find("Status Code"), std::string::npos);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A writer that has written part of a job and keeps the pipe open: the read
// is bounded like every network wait (one second in this build).
TEST_F(JobTest, JobFifoWhoseWriterStaysOpenIsUnreadable)
{
    const fs::path fifo = Folder() / "job.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read-write: a writer that never closes, and the pipe's open never waits.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string part = "http://127.0.0.1:1/\r\n";
    ASSERT_EQ(::write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    RunOptions options;
    options.limit = kFifoLimit;
    options.binary = ShortTimeoutsBinary();
    RunResult r = RunZarn({fifo.string()}, options);
    ::close(writer);
    EXPECT_FALSE(r.timedOut) << "zarn waited for the end of the job pipe";
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "\nError: cannot read job file '" + fifo.string() + "': it did not end within 1 second\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

} // namespace
} // namespace zarn::test

namespace zarn::test {
namespace {

// Whatever memory it is given, zarn either cannot start at all (the loader
// fails) or ends in order: the page stored, or "Error: out of memory" with
// exit code 3 and the job kept. Never a crash, never another report.
TEST_F(JobTest, AnyMemoryLimitEndsInOrder)
{
#ifdef ZARN_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit here lets zarn start";
#endif
    const std::string body = PatternBytes(0, 300 * 1024);
    ScriptedServer server(Script{true, {Step::Send(Reply200(body))}});
    bool sawOutOfMemory = false;
    bool sawCompleted = false;
    for (unsigned long long kib = 1024; kib <= 12 * 1024; kib += 64) {
        WriteJob(server.Url("/page"));
        std::filesystem::remove(OutPath());
        RunOptions options;
        options.addressSpaceLimit = kib * 1024;
        RunResult r = Run(options);
        SCOPED_TRACE("limit " + std::to_string(kib) + " KiB: " + r.err);
        ASSERT_EQ(r.signal, 0) << "zarn crashed";
        if (r.out.empty())
            continue; // too little to load the program at all
        if (r.exitCode == 3) {
            const std::string report = "Error: out of memory\n";
            EXPECT_TRUE(r.err.size() >= report.size() && r.err.ends_with(report)) << r.err;
            ExpectJobKept();
            sawOutOfMemory = true;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_TRUE(ReadBytes(OutPath()) == std::optional<std::string>(body));
        sawCompleted = true;
    }
    EXPECT_TRUE(sawOutOfMemory) << "no limit reached the out-of-memory report";
    EXPECT_TRUE(sawCompleted);
}

} // namespace
} // namespace zarn::test
