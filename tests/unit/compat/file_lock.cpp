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
    const int fd = ::open(job.c_str(), O_RDONLY | O_CLOEXEC);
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
    const int first = ::open(job.c_str(), O_RDONLY | O_CLOEXEC);
    const int second = ::open(job.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(zarn::LockExclusive(first, job.c_str()), 0);
    EXPECT_EQ(zarn::LockExclusive(second, job.c_str()), zarn::kLockedByOther);
    ::close(first);
    EXPECT_EQ(zarn::LockExclusive(second, job.c_str()), 0);
    ::close(second);
}

} // namespace
