#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "compat/FileLock.h"

namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "zarn-lock.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempFolder() { fs::remove_all(m_path); }
    fs::path operator/(const char* name) const { return m_path / name; }

private:
    fs::path m_path;
};

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct LockCase {
    const char* name;
    // Runs between the open and the lock, as a second run or the caller would.
    std::function<void(const fs::path& job)> meanwhile;
    int expected;
};

class LockExclusiveTest : public ::testing::TestWithParam<LockCase> { };

TEST_P(LockExclusiveTest, TakesTheJobOnlyWhileItIsStillThere)
{
    TempFolder folder;
    const fs::path job = folder / "page.job";
    WriteBytes(job, "http://h/\r\n/tmp/o\r\n");
    int fd = ::open(job.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int other = -1;
    if (GetParam().meanwhile)
        GetParam().meanwhile(job);
    if (GetParam().expected == zarn::kLockedByOther) {
        other = ::open(job.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(zarn::LockExclusive(other, job.c_str()), 0);
    }
    EXPECT_EQ(zarn::LockExclusive(fd, job.c_str()), GetParam().expected);
    ::close(fd);
    if (other >= 0)
        ::close(other);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockExclusiveTest,
    ::testing::Values(LockCase{"Free", nullptr, 0},
        LockCase{"HeldByAnotherOpen", nullptr, zarn::kLockedByOther},
        // The first run finished and deleted the job after this open.
        LockCase{"DeletedMeanwhile", [](const fs::path& job) { fs::remove(job); }, ENOENT},
        // ... and the caller already wrote the next job under the same name.
        LockCase{"ReplacedMeanwhile",
            [](const fs::path& job) {
                fs::remove(job);
                WriteBytes(job, "http://next/\r\n/tmp/o\r\n");
            },
            ENOENT},
        // Still reachable through another link, but no longer at its path.
        LockCase{"RenamedMeanwhile",
            [](const fs::path& job) { fs::rename(job, job.parent_path() / "moved.job"); }, ENOENT}),
    [](const auto& p) { return std::string(p.param.name); });

// A lock is released with the last descriptor of its open, so a run that
// dies holds nothing.
TEST(LockExclusive, ReleasedWhenTheHolderCloses)
{
    TempFolder folder;
    const fs::path job = folder / "page.job";
    WriteBytes(job, "x\r\n");
    int first = ::open(job.c_str(), O_RDONLY | O_CLOEXEC);
    int second = ::open(job.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(zarn::LockExclusive(first, job.c_str()), 0);
    EXPECT_EQ(zarn::LockExclusive(second, job.c_str()), zarn::kLockedByOther);
    ::close(first);
    EXPECT_EQ(zarn::LockExclusive(second, job.c_str()), 0);
    ::close(second);
}

// The job file is deleted only while its path still names the file that was
// run; a new job under the name stays.
struct RemoveCase {
    const char* name;
    // Runs after the job was opened; gives the path that is removed.
    std::function<fs::path(const fs::path& job)> meanwhile;
    int expected;
    bool jobStays; // the file at the job's path afterwards, if any
};

class RemoveIfSameFileTest : public ::testing::TestWithParam<RemoveCase> { };

TEST_P(RemoveIfSameFileTest, RemovesOnlyTheFileThatWasOpened)
{
    TempFolder folder;
    const fs::path job = folder / "page.job";
    WriteBytes(job, "http://h/\r\n/tmp/o\r\n");
    const int fd = ::open(job.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const fs::path workingDir = fs::current_path();
    const fs::path path = GetParam().meanwhile(job);
    EXPECT_EQ(zarn::RemoveIfSameFile(fd, path.c_str()), GetParam().expected);
    fs::current_path(workingDir);
    EXPECT_EQ(fs::exists(job), GetParam().jobStays);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveIfSameFileTest,
    ::testing::Values(RemoveCase{"Unchanged", [](const fs::path& job) { return job; }, 0, false},
        RemoveCase{"RelativePath",
            [](const fs::path& job) {
                fs::current_path(job.parent_path());
                return job.filename();
            },
            0, false},
        RemoveCase{"RenamedOver",
            [](const fs::path& job) {
                WriteBytes(job.string() + ".new", "http://next/\r\n/tmp/o\r\n");
                fs::rename(job.string() + ".new", job);
                return job;
            },
            zarn::kNamesAnotherFile, true},
        RemoveCase{"Deleted",
            [](const fs::path& job) {
                fs::remove(job);
                return job;
            },
            ENOENT, false},
        // A link to the job is removed, as unlink(2) would; the job itself stays.
        RemoveCase{"ThroughALink",
            [](const fs::path& job) {
                fs::create_symlink(job, job.parent_path() / "link.job");
                return job.parent_path() / "link.job";
            },
            0, true}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
