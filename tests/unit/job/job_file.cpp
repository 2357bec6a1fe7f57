#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "job/JobFile.h"
#include "compat/CFile.h"

namespace {

class TempJobFile {
public:
    explicit TempJobFile(const std::string& content)
    {
        char name[] = "/tmp/zarn-job-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        m_path = name;
    }
    ~TempJobFile() { std::remove(m_path.c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

CString ReadJob(const CString& path)
{
    CFile file;
    return ReadJobFile(path, file, zarn::kDefaultTimeoutMs);
}

struct SplitCase {
    const char* name;
    std::string content;
    std::string url;
    std::string output;
    // What a note tells of each line when its value is refused.
    JobLineFault line1 = JobLineFault::None;
    JobLineFault line2 = JobLineFault::None;
};

class JobFileSplit : public ::testing::TestWithParam<SplitCase> { };

TEST_P(JobFileSplit, GivesUrlAndOutputPath)
{
    const SplitCase& c = GetParam();
    TempJobFile file(c.content);
    CString text = ReadJob(CString(file.Path().c_str()));
    EXPECT_EQ(GetJobUrl(text).Str(), c.url);
    EXPECT_EQ(GetJobOutputFile(text).Str(), c.output);
    EXPECT_EQ(FindJobLineFault(text, 1), c.line1);
    EXPECT_EQ(FindJobLineFault(text, 2), c.line2);
}

constexpr auto kLineFeedOnly = JobLineFault::LineFeedOnly;

const std::string U = "http://example.com/page";
const std::string P = "/tmp/out.html";
const std::string cr = "\r";
const std::string crlf = "\r\n";

INSTANTIATE_TEST_SUITE_P(Table, JobFileSplit,
    ::testing::Values(SplitCase{"TwoLines", U + crlf + P + crlf, U, P},
        SplitCase{"MoreLines", U + crlf + P + crlf + "more" + crlf + "lines" + crlf, U, P},
        SplitCase{"NoLineEndAfterPath", U + crlf + P, U, ""},
        SplitCase{"CrWithoutLfAtEnd", U + crlf + P + cr, U, P}, SplitCase{"OneLine", U + crlf, U, ""},
        SplitCase{"EmptySecondLine", U + crlf + crlf, U, ""},
        SplitCase{"EmptyFirstLine", crlf + P + crlf, "", P},
        SplitCase{"LineFeedsOnly", U + "\n" + P + "\n", "", "", kLineFeedOnly},
        SplitCase{"LineFeedThenCrLf", U + "\n" + P + crlf, U + "\n" + P, "", kLineFeedOnly},
        SplitCase{"SecondLineEndsInLineFeed", U + crlf + P + "\n", U, "", JobLineFault::None, kLineFeedOnly},
        SplitCase{"CarriageReturnsOnly", U + cr + P + cr, U, P.substr(1)}, SplitCase{"EmptyFile", "", "", ""},
        SplitCase{
            "BlanksKept", "  " + U + "  " + crlf + " " + P + " " + crlf, "  " + U + "  ", " " + P + " "},
        SplitCase{"ByteOrderMarkKept", "\xEF\xBB\xBF" + U + crlf + P + crlf, "\xEF\xBB\xBF" + U, P},
        SplitCase{"Utf16HasNulEarly", std::string("h\0t\0t\0p\0\r\0\n\0", 12), "", ""},
        SplitCase{"NulInLine1", U + std::string(1, '\0') + "x" + crlf + P + crlf, "", ""},
        SplitCase{"NulInLine2", U + crlf + "/tmp/o" + std::string(1, '\0') + "ut" + crlf, U, ""},
        SplitCase{"LfInsideLine2", U + crlf + "/tmp/a\nb" + crlf, U, "/tmp/a\nb"},
        SplitCase{"LfInsideLine1", U + "\nb" + crlf + P + crlf, U + "\nb", P},
        SplitCase{"UrlOnlyCr", U + cr, U, ""},
        SplitCase{"ByteAfterCrSkippedWhateverItIs", U + "\rX" + P + crlf, U, P}),
    [](const ::testing::TestParamInfo<SplitCase>& param) { return param.param.name; });

TEST(JobFileLimit, OnlyTheFirst499BytesCount)
{
    // Line 2's CR as byte 499 (index 498) is seen; one byte later it is not.
    std::string url(400, 'u');
    std::string seen = url + crlf + std::string(498 - 402, 'p') + crlf;
    ASSERT_EQ(seen.find('\r', 402), 498u);
    TempJobFile inside(seen);
    CString text = ReadJob(CString(inside.Path().c_str()));
    EXPECT_EQ(text.GetLength(), 499);
    EXPECT_EQ(GetJobOutputFile(text).GetLength(), 498 - 402);
    EXPECT_EQ(FindJobLineFault(text, 2), JobLineFault::None);

    std::string beyond = url + crlf + std::string(499 - 402, 'p') + crlf;
    TempJobFile outside(beyond);
    text = ReadJob(CString(outside.Path().c_str()));
    EXPECT_EQ(text.GetLength(), 499);
    EXPECT_EQ(GetJobUrl(text).Str(), url);
    EXPECT_EQ(GetJobOutputFile(text).Str(), "");
    EXPECT_EQ(FindJobLineFault(text, 2), JobLineFault::CutAtLimit);
}

TEST(JobFileLimit, UrlCrBeyondTheLimitIsNotSeen)
{
    TempJobFile file(std::string(600, 'u') + crlf + P + crlf);
    CString text = ReadJob(CString(file.Path().c_str()));
    EXPECT_EQ(GetJobUrl(text).Str(), "");
    EXPECT_EQ(GetJobOutputFile(text).Str(), "");
    EXPECT_EQ(FindJobLineFault(text, 1), JobLineFault::CutAtLimit);
}

TEST(JobFileRead, MissingFileThrowsWithTheSystemError)
{
    try {
        ReadJob(CString("/nonexistent/zarn/job"));
        FAIL() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_lOsError, ENOENT);
        EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
        char text[256];
        EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
        EXPECT_STREQ(text, "No such file or directory");
        e->Delete();
    }
}

TEST(JobFileRead, DirectoryThrowsOnRead)
{
    try {
        ReadJob(CString("/tmp"));
        FAIL() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_lOsError, EISDIR);
        e->Delete();
    }
}

} // namespace

namespace {

// One job, one run: the file stays locked while its reader keeps it open.
TEST(JobFileRead, SecondReaderIsRefusedUntilTheFirstCloses)
{
    TempJobFile job("http://example.com/\r\n/tmp/out\r\n");
    const CString path(job.Path().c_str());
    CFile first;
    ReadJobFile(path, first, zarn::kDefaultTimeoutMs);
    try {
        ReadJob(path);
        FAIL() << "a second reader got the job file";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::lockViolation);
        e->Delete();
    }
    first.Close();
    EXPECT_EQ(GetJobUrl(ReadJob(path)).Str(), "http://example.com/");
}

} // namespace
