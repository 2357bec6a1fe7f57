#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "store/OutputFile.h"
#include "store/ResumeRecord.h"

using namespace zarn;

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder()
    {
        char name[] = "/var/tmp/zarn-partial-XXXXXX";
        m_path = ::mkdtemp(name) ? name : "";
    }
    ~Folder() { fs::remove_all(m_path); }
    fs::path operator/(const char* name) const { return m_path / name; }

private:
    fs::path m_path;
};

std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ResumeRecord Sample()
{
    ResumeRecord record;
    record.urlDigest = std::string(64, 'a');
    record.etag = true;
    record.validator = "\"v1\"";
    record.complete = 1000;
    record.stored = 400;
    record.modified = {1700000000, 123456789};
    return record;
}

TEST(ResumeRecord, RoundTrips)
{
    const auto decoded = DecodeRecord(EncodeRecord(Sample()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->urlDigest, Sample().urlDigest);
    EXPECT_TRUE(decoded->etag);
    EXPECT_EQ(decoded->validator, "\"v1\"");
    EXPECT_EQ(decoded->complete, 1000u);
    EXPECT_EQ(decoded->stored, 400u);
    EXPECT_EQ(decoded->modified.tv_sec, 1700000000);
    EXPECT_EQ(decoded->modified.tv_nsec, 123456789);
}

// What is on disk is outside input: a record not exactly as zarn writes it is no record.
TEST(ResumeRecord, RefusesWhatZarnNeverWrites)
{
    const std::string good = EncodeRecord(Sample());
    auto with = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    for (const std::string& bad : {with("zarn-partial 1", "zarn-partial 2"), with("\n400\n", "\n1000\n"),
             with("\n400\n", "\n0\n"), with("\n400\n", "\n-4\n"), with("\n1000\n", "\n99999999999999999999\n"),
             with(".123456789", ".1234567890"), with(".123456789", ""), with("E\"v1\"", "X\"v1\""),
             with("E\"v1\"", "E\"v\r1\""), with("aaaa\n", "aaaA\n"), with("aaaa\n", "aaa\n"), good + "x",
             good.substr(0, 20), good + std::string(1100, 'x')}) {
        EXPECT_FALSE(DecodeRecord(bad).has_value()) << bad;
    }
}

class PartialFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_path, std::ios::binary) << std::string(500, 'a');
        m_record = Sample();
        m_record.stored = 400;
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        struct stat st { };
        ::fstat(fd, &st);
        m_record.modified = st.st_mtim;
        m_bytes = EncodeRecord(m_record);
        if (WriteRecord(fd, m_bytes) != 0)
            GTEST_SKIP() << "the file system keeps no user attributes";
        ::close(fd);
    }

    Folder m_folder;
    std::filesystem::path m_path = m_folder / "out";
    ResumeRecord m_record;
    std::string m_bytes;
};

// Bytes past the recorded count were never vouched for: they go, and the
// body continues at the count; once whole, the record goes too.
TEST_F(PartialFile, AppendsAtTheRecordedCountAndDropsTheRecordWhenWhole)
{
    OutputFile output;
    ASSERT_EQ(output.OpenPartial(m_path.c_str(), {}, m_bytes, m_record), 0);
    ASSERT_EQ(output.Append(), 0);
    // Killed now, the cut partial is still one a rerun continues.
    const auto cut = DecodeRecord(ReadRecordAt(m_path.c_str()).value_or(""));
    struct stat st { };
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->stored, 400u);
    EXPECT_EQ(st.st_size, 400);
    EXPECT_EQ(cut->modified.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(cut->modified.tv_nsec, st.st_mtim.tv_nsec);
    char* room = output.Reserve(3);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, "end", 3);
    output.Advance(3);
    ASSERT_EQ(output.Commit(), 0);
    EXPECT_EQ(Contents(m_path), std::string(400, 'a') + "end");
    EXPECT_FALSE(ReadRecordAt(m_path.c_str()).has_value());
}

TEST_F(PartialFile, IsNotThePartialOnceChanged)
{
    ResumeRecord later = m_record;
    later.modified.tv_nsec ^= 1;
    ResumeRecord longer = m_record;
    longer.stored = 501;
    OutputFile output;
    EXPECT_EQ(output.OpenPartial(m_path.c_str(), {}, EncodeRecord(later), later), OutputFile::kNotThePartial);
    EXPECT_EQ(output.OpenPartial(m_path.c_str(), {}, m_bytes, later), OutputFile::kNotThePartial);
    // The file holds fewer bytes than the record counts, all else as recorded.
    const int fd = ::open(m_path.c_str(), O_RDONLY);
    ASSERT_EQ(WriteRecord(fd, EncodeRecord(longer)), 0);
    ::close(fd);
    EXPECT_EQ(output.OpenPartial(m_path.c_str(), {}, EncodeRecord(longer), longer), OutputFile::kNotThePartial);
    EXPECT_EQ(output.OpenPartial((m_folder / "gone").c_str(), {}, m_bytes, m_record), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "gone"));
    EXPECT_EQ(Contents(m_path), std::string(500, 'a'));
}

TEST_F(PartialFile, RestartCutsItAndDropsTheRecord)
{
    OutputFile output;
    ASSERT_EQ(output.OpenPartial(m_path.c_str(), {}, m_bytes, m_record), 0);
    ASSERT_EQ(output.Restart(), 0);
    ASSERT_EQ(output.Commit(), 0);
    EXPECT_EQ(Contents(m_path), "");
    EXPECT_FALSE(ReadRecordAt(m_path.c_str()).has_value());
}

} // namespace
