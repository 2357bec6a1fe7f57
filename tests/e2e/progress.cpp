// The progress line on a terminal: shown while a slow body is copied, erased
// when the copy ends however it ends, never written anywhere else; once the
// page is stored, one line with its size, the time taken and the rate.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "JobFixture.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

// "Stored 40.0 KiB in 0:SS (RATE KiB/s)" and the line's end, RATE digits
// and dots. Spelt out rather than a std::regex, which g++ 12 warns about
// at -O1.
bool IsStoredLine(const std::string& line)
{
    const std::string head = "Stored 40.0 KiB in 0:";
    const std::string tail = " KiB/s)\r\n";
    if (line.size() < head.size() + 4 + tail.size() || line.compare(0, head.size(), head) != 0
        || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const char* p = line.c_str() + head.size();
    if (p[0] < '0' || p[0] > '5' || p[1] < '0' || p[1] > '9' || p[2] != ' ' || p[3] != '(')
        return false;
    const std::string rate = line.substr(head.size() + 4, line.size() - tail.size() - head.size() - 4);
    return !rate.empty() && rate.find_first_not_of("0123456789.") == std::string::npos;
}

constexpr size_t kBodySize = 40 * 1024;
// Whatever is sent trickles for about two seconds, well past the second
// before the line shows.
constexpr size_t kPieces = 40;
constexpr int kPauseMs = 50;

struct ProgressCase {
    const char* name;
    size_t length;   // the reply's Content-Length; 0 for none
    size_t sent;     // body bytes sent before the server closes
    bool toFullDisk; // the output is /dev/full
    int exitCode;
};

Script TrickleScript(const ProgressCase& c)
{
    std::string head = "HTTP/1.0 200 OK\r\n";
    if (c.length != 0)
        head += "Content-Length: " + std::to_string(c.length) + "\r\n";
    head += "\r\n";
    return Script{
        true, {Step::Send(head), Step::SendPattern(c.sent, c.sent / kPieces, kPauseMs), Step::Close()}};
}

// Text as a terminal shows it: its output processing turns LF into CR LF.
std::string AsShown(std::string_view text)
{
    std::string shown;
    for (char ch : text) {
        if (ch == '\n')
            shown += '\r';
        shown += ch;
    }
    return shown;
}

std::vector<std::string> SplitAtCarriageReturns(std::string_view text)
{
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t at; (at = text.find('\r', from)) != std::string_view::npos; from = at + 1)
        pieces.emplace_back(text.substr(from, at - from));
    pieces.emplace_back(text.substr(from));
    return pieces;
}

class ProgressTest : public JobTest, public ::testing::WithParamInterface<ProgressCase> { };

TEST_P(ProgressTest, ShownWhileCopyingThenErased)
{
    const ProgressCase& c = GetParam();
    ScriptedServer server(TrickleScript(c));
    const std::string body = PatternBytes(0, c.sent);

    const std::string output = c.toFullDisk ? "/dev/full" : OutPath().string();

    // Standard error redirected, a terminal still at hand: not one byte of progress.
    WriteJob(server.Url("/slow"), output);
    RunOptions redirected;
    redirected.terminal = true;
    const RunResult plain = Run(redirected);
    if (c.exitCode == 0) {
        ExpectCompleted(plain, 200, body);
    } else if (c.exitCode == 2) {
        ExpectInternetFailure(plain, 12030, StatusLine(200));
    } else {
        ExpectLocalFailure(plain,
            "Error: cannot write output file '/dev/full': " + std::string(std::strerror(ENOSPC)),
            StatusLine(200));
        ExpectJobKept();
    }
    EXPECT_EQ(plain.terminal, "");
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
    ASSERT_EQ(plain.err.substr(0, 1), "\n");

    // Standard error on the terminal.
    WriteJob(server.Url("/slow"), output);
    RunOptions onTerminal;
    onTerminal.terminal = true;
    onTerminal.terminalAsStderr = true;
    ZarnProcess zarn({JobPath().string()}, onTerminal);
    ASSERT_TRUE(zarn.WaitForTerminal(" KiB")) << "no progress line appeared";
    EXPECT_TRUE(std::filesystem::exists(JobPath())) << "the line must show while the body is copied";
    const RunResult shown = zarn.Finish();
    EXPECT_FALSE(shown.timedOut);
    EXPECT_EQ(shown.exitCode, c.exitCode);
    EXPECT_EQ(shown.out, plain.out);
    EXPECT_EQ(shown.err, "");
    if (!c.toFullDisk) {
        EXPECT_EQ(ReadBytes(OutPath()), std::optional<std::string>(body));
    }

    // The terminal shows the empty line that starts standard error, the
    // progress, for a stored page the line that says so, then exactly what
    // the redirected run wrote after that line.
    const std::string start = AsShown("\n");
    const std::string rest = AsShown(plain.err.substr(1));
    std::string seen = shown.terminal;
    if (c.exitCode == 0) {
        const size_t at = seen.rfind("\rStored ");
        ASSERT_NE(at, std::string::npos) << seen;
        const std::string stored = seen.substr(at + 1, seen.size() - rest.size() - at - 1);
        EXPECT_TRUE(IsStoredLine(stored)) << stored;
        seen.erase(at + 1, stored.size());
    }
    ASSERT_GE(seen.size(), start.size() + rest.size()) << seen;
    ASSERT_EQ(seen.substr(0, start.size()), start) << seen;
    ASSERT_EQ(seen.substr(seen.size() - rest.size()), rest) << seen;
    const std::string progress = seen.substr(start.size(), seen.size() - start.size() - rest.size());

    // "\r" draw ... "\r" draw, then "\r" blanks "\r" over the longest draw.
    const std::vector<std::string> pieces = SplitAtCarriageReturns(progress);
    ASSERT_GE(pieces.size(), 4u) << progress;
    EXPECT_EQ(pieces.front(), "") << progress;
    EXPECT_EQ(pieces.back(), "") << "the erase must end at the line's start";
    const std::string& blanks = pieces[pieces.size() - 2];
    EXPECT_EQ(blanks.find_first_not_of(' '), std::string::npos) << progress;
    for (size_t i = 1; i + 2 < pieces.size(); ++i) {
        const std::string& draw = pieces[i];
        EXPECT_LE(draw.size(), blanks.size()) << "the erase must cover: " << draw;
        EXPECT_LT(draw.size(), 80u) << "a line as wide as the terminal may wrap";
        EXPECT_TRUE(std::all_of(draw.begin(), draw.end(), [](char ch) { return ch >= ' ' && ch < 127; }))
            << draw;
        EXPECT_NE(draw.find(" KiB"), std::string::npos) << draw;
        EXPECT_EQ(draw.find('%') != std::string::npos, c.length != 0) << draw;
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ProgressTest,
    ::testing::Values(ProgressCase{"WithLength", kBodySize, kBodySize, false, 0},
        ProgressCase{"WithoutLength", 0, kBodySize, false, 0},
        // The connection closes halfway through the announced length.
        ProgressCase{"CutShort", kBodySize, kBodySize / 2, false, 2},
        // The output buffer (128 KiB) first goes to the disk after more than a second.
        ProgressCase{"DiskFull", 200 * 1024, 200 * 1024, true, 3}),
    ByName());

} // namespace
} // namespace zarn::test
