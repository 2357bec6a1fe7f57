// A cut body resumes on the next run, and only when the rerun can prove the
// partial is this page: the record zarn keeps with the output, a Range with
// If-Range, and a 206 that continues the partial exactly; anything else
// fetches the whole page again in the same run.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "JobFixture.h"
#include "ResumeParts.h"
#include "support/ByName.h"
#include "support/ScriptedServer.h"
#include "support/TestCertificates.h"
#include "support/TlsServers.h"

namespace zarn::test {
namespace {

struct ResumeCase {
    const char* name;
    std::string cut;          // the first run's reply, closed after it
    std::vector<Script> rerun; // the rerun's connections, in order
    std::string range;        // the Range the rerun asks with; empty: none
    std::string ifRange;      // and its If-Range
    std::string stored;       // the output the rerun leaves
};

void PrintTo(const ResumeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResumeTest : public JobTest, public ::testing::WithParamInterface<ResumeCase> { };

TEST_P(ResumeTest, RerunStoresExactlyOneVersionOfThePage)
{
    const ResumeCase& c = GetParam();
    std::vector<Script> scripts{Play(c.cut)};
    scripts.insert(scripts.end(), c.rerun.begin(), c.rerun.end());
    ScriptedServer server(scripts);
    WriteJob(server.Url("/page"));

    RunResult cut = Run();
    EXPECT_EQ(cut.exitCode, 2) << cut.err;
    ExpectJobKept();

    ExpectCompleted(Run(), 200, c.stored);
    EXPECT_FALSE(HasRecord(OutPath())) << "a complete page keeps no record";

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1 + c.rerun.size());
    EXPECT_EQ(Header(requests[1], "Range"), c.range.empty() ? "" : "bytes=" + c.range);
    EXPECT_EQ(Header(requests[1], "If-Range"), c.ifRange);
    if (c.range.empty()) {
        EXPECT_EQ(requests[1], requests[0]) << "a job that is not resumed sends the same request";
    }
    // A partial reply that does not continue the partial: the seed's request again, in the same run.
    if (requests.size() == 3) {
        EXPECT_EQ(requests[2], requests[0]);
    }
}

const std::string kLast = std::to_string(kPage.size() - 1);
const std::string kMidRange = std::to_string(kMid) + "-";
const std::string kDated = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nDate: Sun, 06 Nov 1994 08:49:38 GMT\r\n";

INSTANTIATE_TEST_SUITE_P(Cuts, ResumeTest,
    ::testing::Values(
        // Where the cut falls.
        ResumeCase{"InTheHead", "HTTP/1.1 200 OK\r\nContent-Len", {Play(Head200(kPage.size(), kTag) + kPage)},
            "", "", kPage},
        ResumeCase{"AfterTheFirstByte", CutAt(1), {Play(Rest206(1))}, "1-", "\"v1\"", kPage},
        ResumeCase{"MidBody", CutAt(kMid), {Play(Rest206(kMid))}, kMidRange, "\"v1\"", kPage},
        ResumeCase{"BeforeTheLastByte", CutAt(kPage.size() - 1), {Play(Rest206(kPage.size() - 1))},
            kLast + "-", "\"v1\"", kPage},
        ResumeCase{"StrongLastModified", CutAt(kMid, kDated), {Play(Rest206(kMid))}, kMidRange,
            "Sun, 06 Nov 1994 08:49:37 GMT", kPage},
        // The server's answer to the Range.
        ResumeCase{"PageChangedSameLength", CutAt(kMid),
            {Play(Head200(kOtherPage.size(), "ETag: \"v2\"\r\n") + kOtherPage)}, kMidRange, "\"v1\"", kOtherPage},
        ResumeCase{"PageChangedOtherLength", CutAt(kMid), {Play(Head200(1000, "ETag: \"v2\"\r\n") + kOtherPage.substr(0, 1000))},
            kMidRange, "\"v1\"", kOtherPage.substr(0, 1000)},
        ResumeCase{"RangeIgnored", CutAt(kMid), {Play(Head200(kPage.size(), kTag) + kPage)}, kMidRange, "\"v1\"",
            kPage},
        ResumeCase{"RangeStartsElsewhere", CutAt(kMid),
            {Play(Rest206(kMid - 10)), Play(Head200(kPage.size(), kTag) + kPage)}, kMidRange, "\"v1\"", kPage},
        ResumeCase{"RangeEndsEarly", CutAt(kMid),
            {Play(Reply206(kMid, kPage.size() - 2, kPage.size())), Play(Head200(kPage.size(), kTag) + kPage)},
            kMidRange, "\"v1\"", kPage},
        ResumeCase{"OtherCompleteLength", CutAt(kMid),
            {Play(Reply206(kMid, kPage.size() - 1, kPage.size() + 1)), Play(Head200(kPage.size(), kTag) + kPage)},
            kMidRange, "\"v1\"", kPage},
        ResumeCase{"OtherValidator", CutAt(kMid),
            {Play(Reply206(kMid, kPage.size() - 1, kPage.size(), "ETag: \"v2\"\r\n")),
                Play(Head200(kPage.size(), kTag) + kPage)},
            kMidRange, "\"v1\"", kPage},
        ResumeCase{"BodyLengthOtherThanTheRange", CutAt(kMid),
            {Play("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + kMidRange + kLast + "/"
                  + std::to_string(kPage.size()) + "\r\nContent-Length: 5\r\n" + kTag + "\r\n" + kPage.substr(kMid, 5)),
                Play(Head200(kPage.size(), kTag) + kPage)},
            kMidRange, "\"v1\"", kPage},
        ResumeCase{"NotSatisfiable", CutAt(kMid),
            {Play("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1\r\nContent-Length: 0\r\n\r\n"),
                Play(Head200(kPage.size(), kTag) + kPage)},
            kMidRange, "\"v1\"", kPage},
        ResumeCase{"Multipart", CutAt(kMid),
            {Play("HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=B\r\n"
                  "Content-Length: 10\r\n\r\n--B--\r\n\r\n\r\n"),
                Play(Head200(kPage.size(), kTag) + kPage)},
            kMidRange, "\"v1\"", kPage},
        // What the first reply offered: nothing that proves the page, nothing kept.
        ResumeCase{"WeakEtagOnly", CutAt(kMid, "ETag: W/\"v1\"\r\n"),
            {Play(Head200(kPage.size(), kTag) + kPage)}, "", "", kPage},
        ResumeCase{"NoValidator", CutAt(kMid, ""), {Play(Head200(kPage.size(), kTag) + kPage)}, "", "", kPage},
        ResumeCase{"LastModifiedWithoutDate", CutAt(kMid, "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"),
            {Play(Head200(kPage.size(), kTag) + kPage)}, "", "", kPage},
        ResumeCase{"NoLength",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + kTag + "\r\n10000\r\n" + kPage.substr(0, 1000),
            {Play(Head200(kPage.size(), kTag) + kPage)}, "", "", kPage}),
    ByName());

// The partial or the job changed by hand between the runs: never appended to.
struct EditCase {
    const char* name;
    void (*edit)(const std::filesystem::path& output);
    bool otherUrl; // the job names another page instead
    bool asRoot = false; // the edit needs root
};

void PrintTo(const EditCase& c, std::ostream* out)
{
    *out << c.name;
}

class EditedPartialTest : public JobTest, public ::testing::WithParamInterface<EditCase> { };

TEST_P(EditedPartialTest, IsFetchedWhole)
{
    const EditCase& c = GetParam();
    if (c.asRoot && (::geteuid() != 0 || ::getpwnam("nobody") == nullptr))
        GTEST_SKIP() << "handing the partial to another user needs root and a user nobody";
    ScriptedServer server({Play(CutAt(kMid)), Play(Head200(kPage.size(), kTag) + kPage)});
    WriteJob(server.Url("/page"));
    EXPECT_EQ(Run().exitCode, 2);
    ASSERT_TRUE(HasRecord(OutPath()));
    if (c.edit)
        c.edit(OutPath());
    if (c.otherUrl)
        WriteJob(server.Url("/other"));

    ExpectCompleted(Run(), 200, kPage);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Header(requests[1], "Range"), "");
    EXPECT_EQ(Header(requests[1], "If-Range"), "");
}

void Rewrite(const std::filesystem::path& path)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(10);
    file << "changed";
}

INSTANTIATE_TEST_SUITE_P(Edits, EditedPartialTest,
    ::testing::Values(
        EditCase{"Shortened", [](const std::filesystem::path& out) { std::filesystem::resize_file(out, kMid - 1); },
            false},
        EditCase{"Lengthened",
            [](const std::filesystem::path& out) { std::ofstream(out, std::ios::app | std::ios::binary) << "more"; },
            false},
        EditCase{"RewrittenInPlace", Rewrite, false},
        EditCase{"JobForAnotherUrl", nullptr, true},
        // Record and times intact: only the owner differs, who could have written both.
        EditCase{"OwnedByAnotherUser",
            [](const std::filesystem::path& out) { ASSERT_EQ(::chown(out.c_str(), ::getpwnam("nobody")->pw_uid, -1), 0); },
            false, true}),
    ByName());

// Over https the partial is recorded and continued as over http.
TEST_F(JobTest, HttpsCutResumes)
{
    TestCertificates certificates;
    ScriptedServer backend({Play(CutAt(kMid)), Play(Rest206(kMid))});
    TlsRelay relay(certificates.Certificate("good"), certificates.Key("good"), backend.Port());
    WriteJob("https://localhost:" + std::to_string(relay.Port()) + "/page");
    RunOptions options;
    options.env = {{"ZARN_HTTPS", "1"}, {"SSL_CERT_FILE", certificates.TrustBundle().string()}};
    EXPECT_EQ(Run(options).exitCode, 2);
    ExpectCompleted(Run(options), 200, kPage);
    const auto requests = backend.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Header(requests[1], "Range"), "bytes=" + kMidRange);
}

// A 206 framed by chunks or by the close says its length only in its range:
// fewer bytes are a cut, more are not this page; either way the job stays,
// and the partial never grows past the page's length.
struct FramedRestCase {
    const char* name;
    std::string extra; // bytes after the range's
    size_t shortBy;    // bytes of the range left out
    unsigned error;
};

void PrintTo(const FramedRestCase& c, std::ostream* out)
{
    *out << c.name;
}

class FramedRestTest : public JobTest, public ::testing::WithParamInterface<FramedRestCase> { };

TEST_P(FramedRestTest, KeepsTheJob)
{
    const FramedRestCase& c = GetParam();
    const std::string rest = kPage.substr(kMid, kPage.size() - kMid - c.shortBy) + c.extra;
    ScriptedServer server({Play(CutAt(kMid)),
        Play("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + kMidRange + kLast + "/"
            + std::to_string(kPage.size()) + "\r\n" + kTag + "\r\n" + rest)});
    WriteJob(server.Url("/page"));
    EXPECT_EQ(Run().exitCode, 2);
    ExpectInternetFailure(Run(), c.error, StatusLine(200));
    const auto stored = ReadBytes(OutPath());
    ASSERT_TRUE(stored.has_value());
    EXPECT_LE(stored->size(), kPage.size());
    EXPECT_TRUE(*stored == kPage.substr(0, stored->size())) << "the partial holds the page's bytes only";
}

INSTANTIATE_TEST_SUITE_P(Bodies, FramedRestTest,
    ::testing::Values(FramedRestCase{"Shorter", "", 1, 12030}, FramedRestCase{"Longer", "extra", 0, 12152}),
    ByName());

// A 401 that a prompt answers.
const std::string kDenied
    = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n";

// Runs the job to its prompt, does meanwhile there, and answers it; empty
// when a prompt never came.
template <class Meanwhile> std::optional<RunResult> AnswerThePromptAfter(const std::filesystem::path& job, Meanwhile meanwhile)
{
    RunOptions options;
    options.terminal = true;
    ZarnProcess zarn({job.string()}, options);
    if (!zarn.WaitForTerminal("User name: "))
        return std::nullopt;
    meanwhile();
    zarn.Type("alice\n");
    if (!zarn.WaitForTerminal("Password: "))
        return std::nullopt;
    zarn.Type("secret\n");
    return zarn.Finish();
}

// The rest is asked for before the prompt; a partial another program writes
// while the user types is no longer the one it continues.
TEST_F(JobTest, PartialChangedAtThePromptIsLeftAlone)
{
    ScriptedServer server({Play(CutAt(kMid)), Play(kDenied), Play(Rest206(kMid))});
    WriteJob(server.Url("/page"));
    EXPECT_EQ(Run().exitCode, 2);
    const auto result = AnswerThePromptAfter(
        JobPath(), [&] { std::ofstream(OutPath(), std::ios::app | std::ios::binary) << "another program"; });
    ASSERT_TRUE(result.has_value()) << "no prompt";
    const std::string changed = kPage.substr(0, kMid) + "another program";
    ExpectLocalFailure(*result,
        "Error: cannot continue output file '" + OutPath().string() + "': another program changed it during the run",
        StatusLine(200));
    ExpectJobKept();
    EXPECT_EQ(ReadBytes(OutPath()), std::optional<std::string>(changed));
    EXPECT_EQ(Header(server.Requests()[2], "Range"), "bytes=" + kMidRange);
}

// The partial moved aside while the prompt waits is no longer the output:
// it is left as it is, whatever the reply, and never stands in for the path.
struct MovedCase {
    const char* name;
    std::string reply; // after the prompt
    bool completed;    // the path gets the page; else the job stays
};

void PrintTo(const MovedCase& c, std::ostream* out)
{
    *out << c.name;
}

class PartialMovedAtThePromptTest : public JobTest, public ::testing::WithParamInterface<MovedCase> { };

TEST_P(PartialMovedAtThePromptTest, IsLeftAlone)
{
    const MovedCase& c = GetParam();
    ScriptedServer server({Play(CutAt(kMid)), Play(kDenied), Play(c.reply)});
    WriteJob(server.Url("/page"));
    EXPECT_EQ(Run().exitCode, 2);
    const auto aside = OutPath().string() + ".kept";
    const auto answered = AnswerThePromptAfter(JobPath(), [&] { std::filesystem::rename(OutPath(), aside); });
    ASSERT_TRUE(answered.has_value()) << "no prompt";
    const RunResult& result = *answered;
    EXPECT_EQ(ReadBytes(aside), std::optional<std::string>(kPage.substr(0, kMid)));
    if (c.completed) {
        ExpectCompleted(result, 200, kOtherPage);
    } else {
        EXPECT_EQ(result.exitCode, 3) << result.err;
        ExpectJobKept();
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, PartialMovedAtThePromptTest,
    ::testing::Values(MovedCase{"TheRest", Rest206(kMid), false},
        MovedCase{"ThePageChanged", Head200(kOtherPage.size(), "ETag: \"v2\"\r\n") + kOtherPage, true}),
    ByName());

// The record names the page by its URL with the password masked, as zarn never
// sends it: a digest of the password would let anyone who reads the output
// test guesses at it.
TEST_F(JobTest, RecordDoesNotDependOnThePasswordInTheUrl)
{
    ScriptedServer server({Play(CutAt(kMid)), Play(Rest206(kMid))});
    const std::string hostAndPath = server.Url("/page").substr(7);
    WriteJob("http://alice:tulip7@" + hostAndPath);
    EXPECT_EQ(Run().exitCode, 2);
    WriteJob("http://alice:rose12@" + hostAndPath);
    const RunResult rerun = Run();
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(ReadBytes(OutPath()), std::optional<std::string>(kPage));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Header(requests[1], "Range"), "bytes=" + kMidRange);
}

// A kill at each point of keeping the record, in a run that continues a
// partial: the next run trusts only what the record still proves.
struct RecordKillCase {
    const char* name;
    const char* fault; // ZARN_FAULT_SIGNAL for the second run
    bool rangeAfter;   // the third run may still ask for the rest
};

void PrintTo(const RecordKillCase& c, std::ostream* out)
{
    *out << c.name;
}

class RecordKillTest : public JobTest, public ::testing::WithParamInterface<RecordKillCase> { };

TEST_P(RecordKillTest, NextRunTrustsOnlyWhatTheRecordProves)
{
    const RecordKillCase& c = GetParam();
    // Long enough that the continued body is written, and recorded, in more than one piece.
    const std::string page = PatternBytes(29, 700 * 1024);
    const std::string head = Head200(page.size(), kTag);
    const std::string rest = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(kMid) + "-"
        + std::to_string(page.size() - 1) + "/" + std::to_string(page.size()) + "\r\nContent-Length: "
        + std::to_string(page.size() - kMid) + "\r\n" + kTag + "\r\n" + page.substr(kMid);
    ScriptedServer server({Play(head + page.substr(0, kMid)), Play(rest), Play(head + page)});
    WriteJob(server.Url("/page"));
    EXPECT_EQ(Run().exitCode, 2);

    RunOptions options;
    options.env = {{"LD_PRELOAD", std::string(FaultsLibrary())}, {"ZARN_FAULT_SIGNAL", c.fault}};
    EXPECT_EQ(Run(options).signal, SIGKILL);
    ExpectJobKept();
    const auto size = std::filesystem::file_size(OutPath());

    ExpectCompleted(Run(), 200, page);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Header(requests[2], "Range"), c.rangeAfter ? "bytes=" + std::to_string(size) + "-" : "");
}

INSTANTIATE_TEST_SUITE_P(Points, RecordKillTest,
    ::testing::Values(RecordKillCase{"BetweenAWriteAndItsRecord", "before:fsetxattr:9", false},
        RecordKillCase{"JustAfterARecord", "after:fsetxattr:9", true},
        RecordKillCase{"BeforeTheRecordGoes", "before:fremovexattr:9", false}),
    ByName());

} // namespace
} // namespace zarn::test
