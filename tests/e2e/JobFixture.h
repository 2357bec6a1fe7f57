#pragma once
// One job per test: a job file and an output path in a fresh folder, zarn run
// on it, and the console texts a user sees compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/ByName.h"
#include "support/ZarnRunner.h"

namespace zarn::test {

inline constexpr std::string_view kBanner = "Trevune Version 1.21 - Oskarin 10/19/00\n";

// Standard output up to the echo lines; shownUrl is the URL as echoed.
inline std::string EchoHead(std::string_view shownUrl, std::string_view output)
{
    std::string text(kBanner);
    text += "URL is: ";
    text += shownUrl;
    text += "\nOutput file is: ";
    text += output;
    text += "\n";
    return text;
}

inline std::string StatusLine(int status)
{
    return "Status Code is " + std::to_string(status) + "\n";
}

class JobTest : public ::testing::Test {
protected:
    std::filesystem::path JobPath() const { return m_folder / "page.job"; }
    std::filesystem::path OutPath() const { return m_folder / "page.out"; }
    const std::filesystem::path& Folder() const { return m_folder.Path(); }

    // Writes the job file and remembers its bytes.
    void WriteJob(std::string_view url, std::string_view output)
    {
        m_url = url;
        m_output = output;
        m_jobText = JobText(url, output);
        WriteBytes(JobPath(), m_jobText);
    }
    void WriteJob(std::string_view url) { WriteJob(url, OutPath().string()); }

    RunResult Run(RunOptions options = {}) { return RunZarn({JobPath().string()}, options); }

    // Standard output up to the echo lines of the current job (no password in the URL).
    std::string Head() const { return EchoHead(m_url, m_output); }

    void ExpectJobKept() const
    {
        EXPECT_EQ(ReadBytes(JobPath()), std::optional<std::string>(m_jobText))
            << "the job file must stay as it was";
    }
    void ExpectJobDeleted() const
    {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(JobPath())))
            << "the job file must be gone";
    }
    void ExpectNoOutput() const
    {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(OutPath())))
            << "no output file may be created";
    }

    // A job that ran to its end: exit 0, the status line last, the job gone,
    // the output exactly body.
    void ExpectCompleted(const RunResult& r, int status, std::string_view body) const
    {
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, Head() + StatusLine(status));
        EXPECT_EQ(r.err, "\n");
        ExpectJobDeleted();
        auto stored = ReadBytes(OutPath());
        ASSERT_TRUE(stored.has_value()) << "the output file must exist";
        EXPECT_EQ(stored->size(), body.size());
        EXPECT_TRUE(*stored == body) << "the output must equal the body byte for byte";
    }

    // A run ended by an internet failure: exit 2 and "Error: (code) " on standard error.
    void ExpectInternetFailure(const RunResult& r, unsigned code, std::string_view outAfterHead) const
    {
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, Head() + std::string(outAfterHead));
        const std::string prefix = "\nError: (" + std::to_string(code) + ") ";
        EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        ExpectJobKept();
    }

    // A run ended by a local file failure: exit 3 and exactly this report.
    void ExpectLocalFailure(const RunResult& r, std::string_view report, std::string_view outAfterHead) const
    {
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_EQ(r.out, Head() + std::string(outAfterHead));
        EXPECT_EQ(r.err, "\n" + std::string(report) + "\n");
    }

    std::string m_url;
    std::string m_output;
    std::string m_jobText;

private:
    TempFolder m_folder;
};

} // namespace zarn::test
