// A cut body resumes on the next run, and only when the rerun can prove the
// partial is this page: the record zarn keeps with the output, a Range with
// If-Range, and a 206 that continues the partial exactly; anything else
// fetches the whole page again in the same run.
#include <signal.h>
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
#include "support/ByName.h"
#include "support/RealServers.h"
#include "support/ScriptedServer.h"
#include "support/TestCertificates.h"
#include "support/TlsServers.h"

namespace zarn::test {
namespace {

constexpr const char* kRecordName = "user.zarn.partial";
const std::string kPage = PatternBytes(3, 300 * 1024);
const std::string kOtherPage = PatternBytes(5, 300 * 1024);
constexpr size_t kMid = 200 * 1024;
const std::string kTag = "ETag: \"v1\"\r\n";

bool HasRecord(const std::filesystem::path& path)
{
    char value[2048];
    return ::getxattr(path.c_str(), kRecordName, value, sizeof value) >= 0;
}

std::string Head200(size_t length, const std::string& validators)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n" + validators + "\r\n";
}

// The first n bytes of the page after its head, then the connection closes.
std::string CutAt(size_t n, const std::string& validators = kTag)
{
    return Head200(kPage.size(), validators) + kPage.substr(0, n);
}

// bytes first-last/complete of page, as a 206 carries them.
std::string Reply206(size_t first, size_t last, size_t complete, const std::string& validators = kTag)
{
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-"
        + std::to_string(last) + "/" + std::to_string(complete) + "\r\nContent-Length: "
        + std::to_string(last + 1 - first) + "\r\n" + validators + "\r\n" + kPage.substr(first, last + 1 - first);
}
std::string Rest206(size_t from)
{
    return Reply206(from, kPage.size() - 1, kPage.size());
}

Script Play(std::string bytes)
{
    return Script{true, {Step::Send(std::move(bytes)), Step::Close()}};
}

std::string Header(const std::string& request, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const size_t at = request.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return request.substr(from, request.find("\r\n", from) - from);
}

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
};

void PrintTo(const EditCase& c, std::ostream* out)
{
    *out << c.name;
}

class EditedPartialTest : public JobTest, public ::testing::WithParamInterface<EditCase> { };

TEST_P(EditedPartialTest, IsFetchedWhole)
{
    const EditCase& c = GetParam();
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
        EditCase{"JobForAnotherUrl", nullptr, true}),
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

// The rest is asked for before the prompt; a partial another program writes
// while the user types is no longer the one it continues.
TEST_F(JobTest, PartialChangedAtThePromptIsLeftAlone)
{
    ScriptedServer server({Play(CutAt(kMid)),
        Play("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n"),
        Play(Rest206(kMid))});
    WriteJob(server.Url("/page"));
    EXPECT_EQ(Run().exitCode, 2);
    RunOptions options;
    options.terminal = true;
    ZarnProcess zarn({JobPath().string()}, options);
    ASSERT_TRUE(zarn.WaitForTerminal("User name: "));
    std::ofstream(OutPath(), std::ios::app | std::ios::binary) << "another program";
    const std::string changed = kPage.substr(0, kMid) + "another program";
    zarn.Type("alice\n");
    ASSERT_TRUE(zarn.WaitForTerminal("Password: "));
    zarn.Type("secret\n");
    ExpectLocalFailure(zarn.Finish(),
        "Error: cannot continue output file '" + OutPath().string() + "': another program changed it during the run",
        StatusLine(200));
    ExpectJobKept();
    EXPECT_EQ(ReadBytes(OutPath()), std::optional<std::string>(changed));
    EXPECT_EQ(Header(server.Requests()[2], "Range"), "bytes=" + kMidRange);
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

// Polls cond for up to ten seconds.
template <class Cond> bool WaitUntil(Cond cond)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// nginx, whose /slow/ pages crawl after their first 160 KiB unless a Range
// is asked for: a first run is still inside the body when it is killed, and
// the rerun that resumes is quick.
class NginxResumeTest : public JobTest {
protected:
    static void SetUpTestSuite()
    {
        NginxOptions options;
        options.extraConfig = "location /slow/ { limit_rate_after 160k;\n"
                              "  if ($http_range = \"\") { set $limit_rate 2k; } }\n";
        s_nginx = std::make_unique<NginxServer>(options);
    }
    static void TearDownTestSuite() { s_nginx.reset(); }

    // Runs the job until its partial is recorded, then kills it as a reboot would.
    void KillMidBody()
    {
        ZarnProcess zarn({JobPath().string()});
        ASSERT_TRUE(WaitUntil([&] { return HasRecord(OutPath()); })) << "no partial was recorded";
        zarn.Signal(SIGKILL);
        EXPECT_EQ(zarn.Finish().signal, SIGKILL);
        ExpectJobKept();
    }

    // The status nginx logged for the latest request, once it has logged count requests.
    static std::string LatestStatus(size_t count)
    {
        std::vector<std::string> lines;
        WaitUntil([&] { return (lines = ReadLines(s_nginx->Folder() / "access.log")).size() >= count; });
        if (lines.size() < count)
            return "no log line";
        const std::string& line = lines.back();
        const size_t quote = line.find("\" ", line.find("HTTP/1.0\""));
        return quote == std::string::npos ? line : line.substr(quote + 2, 3);
    }

    static std::unique_ptr<NginxServer> s_nginx;
};

std::unique_ptr<NginxServer> NginxResumeTest::s_nginx;

TEST_F(NginxResumeTest, KilledMidBodyResumesWithA206)
{
    const std::string page = PatternBytes(11, 600 * 1024);
    s_nginx->WriteFile("slow/killed.bin", page);
    WriteJob(s_nginx->Url("/slow/killed.bin"));
    const size_t before = ReadLines(s_nginx->Folder() / "access.log").size();
    KillMidBody();
    ExpectCompleted(Run(), 200, page);
    EXPECT_EQ(LatestStatus(before + 2), "206");
}

// Same length, other bytes: nginx's ETag (its time and size) changes only
// with the second, so the new page is dated a minute on, as a real edit is.
TEST_F(NginxResumeTest, PageChangedBetweenRunsIsFetchedWhole)
{
    const std::string page = PatternBytes(13, 600 * 1024);
    const std::string changed = PatternBytes(17, 600 * 1024);
    s_nginx->WriteFile("slow/changed.bin", page);
    WriteJob(s_nginx->Url("/slow/changed.bin"));
    const size_t before = ReadLines(s_nginx->Folder() / "access.log").size();
    KillMidBody();
    const auto file = s_nginx->DocRoot() / "slow" / "changed.bin";
    const auto then = std::filesystem::last_write_time(file);
    s_nginx->WriteFile("slow/changed.bin", changed);
    std::filesystem::last_write_time(file, then + std::chrono::minutes(1));
    ExpectCompleted(Run(), 200, changed);
    EXPECT_EQ(LatestStatus(before + 2), "200");
}

// Real servers answer the rerun, alone, behind squid, and after the prompt.
// The first run goes through a stand-in proxy that replays the server's own
// head with a marked prefix and then cuts: the output ending up as that
// prefix followed by the server's rest proves the rerun appended to the
// partial, and that the server took the Range and If-Range it sent.
enum class Via { Direct, Squid, Prompt };

struct RealCase {
    const char* name;
    bool lighttpd;
    Via via;
    // The server answers the Range with the rest; else with the whole page.
    bool appended;
};

void PrintTo(const RealCase& c, std::ostream* out)
{
    *out << c.name;
}

class RealServerResumeTest : public JobTest, public ::testing::WithParamInterface<RealCase> {
protected:
    static void SetUpTestSuite()
    {
        s_nginx = std::make_unique<NginxServer>();
        s_lighttpd = std::make_unique<LighttpdServer>();
        for (const RealServer* server : {static_cast<RealServer*>(s_nginx.get()), static_cast<RealServer*>(s_lighttpd.get())}) {
            server->WriteFile("page.bin", Page());
            server->WriteFile("basic/page.bin", Page());
        }
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_lighttpd.reset();
    }
    static std::string Page() { return PatternBytes(19, 256 * 1024); }

    inline static std::unique_ptr<NginxServer> s_nginx;
    inline static std::unique_ptr<LighttpdServer> s_lighttpd;
};

TEST_P(RealServerResumeTest, AppendsTheServersRest)
{
    const RealCase& c = GetParam();
    const RealServer& server = c.lighttpd ? static_cast<const RealServer&>(*s_lighttpd) : *s_nginx;
    const std::string target = c.via == Via::Prompt ? "/basic/page.bin" : "/page.bin";
    // alice:secret, nginx's Basic user, for the head the stand-in replays.
    const RawReply real = RawHttpGet(server.Port(), target,
        c.via == Via::Prompt ? "Authorization: Basic YWxpY2U6c2VjcmV0\r\n" : "");
    ASSERT_EQ(real.status, 200) << real.head;
    constexpr size_t kCut = 100 * 1024;
    const std::string marked(kCut, 'm');
    WriteJob(server.Url(target));
    {
        ScriptedServer standIn(Play(real.head + "\r\n\r\n" + marked));
        RunOptions cutOptions;
        cutOptions.env = {{"http_proxy", standIn.Url("")}};
        EXPECT_EQ(Run(cutOptions).exitCode, 2);
        ASSERT_TRUE(HasRecord(OutPath()));
    }

    const std::string expected = c.appended ? marked + Page().substr(kCut) : Page();
    if (c.via == Via::Prompt) {
        RunOptions options;
        options.terminal = true;
        ZarnProcess zarn({JobPath().string()}, options);
        ASSERT_TRUE(zarn.WaitForTerminal("User name: "));
        zarn.Type("alice\n");
        ASSERT_TRUE(zarn.WaitForTerminal("Password: "));
        zarn.Type("secret\n");
        ExpectCompleted(zarn.Finish(), 200, expected);
        return;
    }
    std::unique_ptr<SquidServer> squid;
    RunOptions options;
    if (c.via == Via::Squid) {
        squid = std::make_unique<SquidServer>();
        options.env = {{"http_proxy", "http://127.0.0.1:" + std::to_string(squid->Port())}};
    }
    ExpectCompleted(Run(options), 200, expected);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerResumeTest,
    ::testing::Values(RealCase{"Nginx", false, Via::Direct, true},
        // lighttpd serves no range to an HTTP/1.0 request: its 200 is stored from the start.
        RealCase{"LighttpdIgnoresRangeOverHttp10", true, Via::Direct, false},
        RealCase{"NginxBehindSquid", false, Via::Squid, true}, RealCase{"NginxAfterThePrompt", false, Via::Prompt, true}),
    ByName());

} // namespace
} // namespace zarn::test
