// Bodies stored byte for byte whatever their size, framing and the pieces
// they arrive in; every status but 200 leaves an empty output file.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "JobFixture.h"
#include "support/RealServers.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

// Length replies carry a Content-Length header through Reply200. Close replies are HTTP/1.0 with
// no length, so the body ends only when the server closes. Chunked replies use the chunked
// transfer coding built by Chunked below.
enum class Framing { Length, Close, Chunked };

// Repeats the values 0 to 255 once per round, so every byte value appears, including NUL, CR and
// LF. For example, 40 rounds give 10240 bytes.
std::string AllByteValues(size_t rounds)
{
    std::string bytes;
    for (size_t round = 0; round < rounds; ++round)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Chunks of changing sizes, so that chunk edges fall at every offset of a read.
std::string Chunked(std::string_view body)
{
    // The sizes cycle in this order, mixing odd sizes with sizes near the 512, 1024 and 4096
    // edges. A 520-byte body becomes chunks of 1, 511 and min(1023, 8) = 8 bytes.
    static constexpr size_t kSizes[] = {1, 511, 1023, 2, 1024, 1025, 7, 4096};
    std::string out;
    size_t at = 0;
    // The loop stops once every byte is framed, so an empty body produces only the final
    // "0\r\n\r\n".
    for (size_t i = 0; at < body.size(); ++i) {
        size_t n = std::min(kSizes[i % std::size(kSizes)], body.size() - at);
        char size[32];
        // The chunk size is written in lowercase hex, for example 511 becomes "1ff\r\n". A 32-byte
        // buffer holds the hex of any size_t plus CRLF.
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size;
        out.append(body.substr(at, n));
        out += "\r\n";
        at += n;
    }
    // This appends the zero-size last chunk and an empty trailer section.
    return out + "0\r\n\r\n";
}

// The whole reply goes out as a single Send step, which piece splits into sends of that many
// bytes.
Script BodyScript(Framing framing, const std::string& body, size_t piece)
{
    std::string reply;
    switch (framing) {
    case Framing::Length:
        reply = Reply200(body);
        break;
    case Framing::Close:
        reply = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
        break;
    case Framing::Chunked:
        reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(body);
        break;
    }
    return Script{true, {Step::Send(std::move(reply), piece)}};
}

// name and the body size together form the test name given in INSTANTIATE_TEST_SUITE_P below.
struct BodyCase {
    const char* name;
    Framing framing;
    std::string body;
    size_t piece; // bytes per send; 0 = all at once
};

class BodyTest : public JobTest, public ::testing::WithParamInterface<BodyCase> { };

// ExpectCompleted checks status 200 and the exact body, and the single connection shows the
// download needed no retry.
TEST_P(BodyTest, StoredByteForByte)
{
    const BodyCase& c = GetParam();
    ScriptedServer server(BodyScript(c.framing, c.body, c.piece));
    WriteJob(server.Url("/body"));
    // This file is longer than the small bodies. If the output were not truncated, its leftover
    // tail would show after a short body, and even an empty body must leave an empty file.
    WriteBytes(OutPath(), "an older, longer file that must be replaced entirely");
    ExpectCompleted(Run(), 200, c.body);
    EXPECT_EQ(server.Connections(), 1u);
}

std::vector<BodyCase> BodyCases()
{
    std::vector<BodyCase> cases;
    // The sizes straddle the 512 and 1024 edges. Each size runs in six framing and piece
    // combinations, so 7 sizes give 42 cases before the 6 added below.
    for (size_t size : {0, 1, 512, 513, 1023, 1024, 1025}) {
        std::string body = PatternBytes(0, size);
        std::string n = std::to_string(size);
        cases.push_back({"Length", Framing::Length, body, 0});
        // The piece sizes 97, 13 and 5 are odd, so send edges land at changing offsets of the head
        // and the body.
        cases.push_back({"LengthPieces", Framing::Length, body, 97});
        cases.push_back({"Close", Framing::Close, body, 0});
        cases.push_back({"ClosePieces", Framing::Close, body, 13});
        cases.push_back({"Chunked", Framing::Chunked, body, 0});
        cases.push_back({"ChunkedPieces", Framing::Chunked, body, 5});
    }
    // 40 rounds of 256 give 10240 bytes that contain every byte value.
    std::string all = AllByteValues(40);
    cases.push_back({"LengthAllBytes", Framing::Length, all, 0});
    cases.push_back({"CloseAllBytes", Framing::Close, all, 3});
    cases.push_back({"ChunkedAllBytes", Framing::Chunked, all, 1000});
    // 3 MiB + 17 is 3145745 bytes, so no power-of-two buffer divides it and the last read is
    // partial.
    std::string big = PatternBytes(0, 3 * 1024 * 1024 + 17);
    cases.push_back({"LengthMiB", Framing::Length, big, 0});
    cases.push_back({"CloseMiB", Framing::Close, big, 1500});
    cases.push_back({"ChunkedMiB", Framing::Chunked, big, 64 * 1024});
    return cases;
}

// Names join the case name and the body size, for example "ChunkedPieces_513". Each name and size
// pair occurs once, so every generated test name is distinct.
INSTANTIATE_TEST_SUITE_P(Bodies, BodyTest, ::testing::ValuesIn(BodyCases()),
    [](const auto& p) { return std::string(p.param.name) + "_" + std::to_string(p.param.body.size()); });

// A large body in many small, spaced sends: the reads see every boundary.
TEST_F(JobTest, BodyTricklingInSmallPieces)
{
    const std::string body = PatternBytes(5, 3000);
    std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 3000\r\n\r\n";
    // The head goes out in 7-byte sends and the body in 211-byte sends. For the body that is 14
    // full pieces (2954 bytes) and a last piece of 46 bytes.
    ScriptedServer server(Script{true, {Step::Send(head, 7, 1), Step::Send(body, 211, 1)}});
    WriteJob(server.Url("/trickle"));
    ExpectCompleted(Run(), 200, body);
}

// Replies that a client must read by their framing, not by the server's close.
struct ShapeCase {
    const char* name;
    Script script;
    std::string body;
};

class ReplyShapeTest : public JobTest, public ::testing::WithParamInterface<ShapeCase> { };

TEST_P(ReplyShapeTest, BodyStored)
{
    ScriptedServer server(GetParam().script);
    WriteJob(server.Url("/shape"));
    ExpectCompleted(Run(), 200, GetParam().body);
}

// 2049 bytes is one past 2048, so the body does not end on a power-of-two edge.
const std::string kShapeBody = PatternBytes(7, 2049);

// The Stall steps keep the connection open after the reply, so the download can end only by its
// Content-Length or last chunk. The surplus case expects the 5 bytes of "exact" and nothing after
// them. The extension case expects ";name=value" and the X-Check trailer to be skipped, leaving
// "hello world". The identity case has no length and is read until the close.
INSTANTIATE_TEST_SUITE_P(Shapes, ReplyShapeTest,
    ::testing::Values(ShapeCase{"LengthThenConnectionKeptOpen",
                          Script{true, {Step::Send(Reply200(kShapeBody)), Step::Stall()}}, kShapeBody},
        ShapeCase{"ChunkedThenConnectionKeptOpen",
            Script{true,
                {Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(kShapeBody)),
                    Step::Stall()}},
            kShapeBody},
        ShapeCase{"InterimReplyFirst",
            Script{true, {Step::Send("HTTP/1.1 100 Continue\r\n\r\n" + Reply200(kShapeBody))}}, kShapeBody},
        ShapeCase{"HeadInSingleBytes", Script{true, {Step::Send(Reply200(kShapeBody), 1)}}, kShapeBody},
        ShapeCase{"BytesBeyondContentLengthIgnored",
            Script{true, {Step::Send(Reply200("exact") + "surplus")}}, "exact"},
        ShapeCase{"ChunkExtensionsAndTrailers",
            Script{true,
                {Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Check: 1\r\n\r\n")}},
            "hello world"},
        // Unfolded onto the header above it, as a user agent must.
        ShapeCase{"FoldedCodingHeader",
            Script{true,
                {Step::Send(
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" + Chunked(kShapeBody)),
                    Step::Stall()}},
            kShapeBody},
        ShapeCase{"StrayCarriageReturnInOtherHeader",
            Script{true,
                {Step::Send("HTTP/1.0 200 OK\r\nX-Note: a\rb\r\r\nContent-Length: "
                    + std::to_string(kShapeBody.size()) + "\r\n\r\n" + kShapeBody)}},
            kShapeBody},
        ShapeCase{"IdentityCodingToTheClose",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\nTransfer-Encoding: identity\r\n\r\n" + kShapeBody)}},
            kShapeBody}),
    ByName());

struct StatusCase {
    const char* name;
    int status;
    std::string reply;
};

class StatusTest : public JobTest, public ::testing::WithParamInterface<StatusCase> { };

// Old content is written first, so an empty output proves the file was cut to zero, not just left
// alone.
TEST_P(StatusTest, OutputCutToZeroAndJobDone)
{
    const StatusCase& c = GetParam();
    ScriptedServer server(Script{true, {Step::Send(c.reply)}});
    WriteJob(server.Url("/status"));
    WriteBytes(OutPath(), "old content");
    ExpectCompleted(Run(), c.status, "");
    EXPECT_EQ(server.Connections(), 1u) << "a redirection is never followed";
}

// The Content-Length is computed from the body, for example "not here" gives 8. Each header in
// headers must already end with CRLF.
std::string Reply(const std::string& statusLine, const std::string& headers, const std::string& body)
{
    return "HTTP/1.0 " + statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

// 204 comes with neither a body nor a length. The 301 and 302 replies carry a Location, so a
// followed redirect would open a second connection.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusTest,
    ::testing::Values(StatusCase{"NoContent", 204, "HTTP/1.0 204 No Content\r\n\r\n"},
        StatusCase{"Created", 201, Reply("201 Created", "", "only 200 counts")},
        StatusCase{
            "MovedPermanently", 301, Reply("301 Moved Permanently", "Location: /elsewhere\r\n", "moved")},
        StatusCase{
            "Found", 302, Reply("302 Found", "Location: /elsewhere\r\n", "<a href=/elsewhere>here</a>")},
        StatusCase{"NotFound", 404, Reply("404 Not Found", "", "not here")},
        StatusCase{"ServerError", 500, Reply("500 Internal Server Error", "", "broken")}),
    ByName());

// nginx serves the same bodies and statuses as a real server frames them.
class NginxDownloadTest : public JobTest {
protected:
    // One nginx serves every test in the suite. The extra locations give a fixed 302 at /moved and
    // a 500 at /broken.
    static void SetUpTestSuite()
    {
        NginxOptions options;
        options.extraConfig = "location = /moved { return 302 /index.html; }\n"
                              "location = /broken { return 500; }\n";
        s_nginx = std::make_unique<NginxServer>(options);
    }
    // Resetting the pointer stops the server after the suite's last test.
    static void TearDownTestSuite() { s_nginx.reset(); }

    static std::unique_ptr<NginxServer> s_nginx;
};

std::unique_ptr<NginxServer> NginxDownloadTest::s_nginx;

// The bodies are empty, one byte, 1025 bytes, 8448 bytes (33 rounds) and 3 MiB + 1. Each is stored
// as its own fileN.bin.
TEST_F(NginxDownloadTest, BodiesOfEverySize)
{
    const std::vector<std::string> bodies
        = {"", "x", PatternBytes(1, 1025), AllByteValues(33), PatternBytes(0, 3 * 1024 * 1024 + 1)};
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE("body of " + std::to_string(bodies[i].size()) + " bytes");
        const std::string name = "file" + std::to_string(i) + ".bin";
        s_nginx->WriteFile(name, bodies[i]);
        WriteJob(s_nginx->Url("/" + name));
        ExpectCompleted(Run(), 200, bodies[i]);
    }
}

// index.html exists so that /moved points at a real page, yet the 302 must still leave an empty
// output.
TEST_F(NginxDownloadTest, StatusesLeaveEmptyOutput)
{
    s_nginx->WriteFile("index.html", "the index");
    const std::vector<std::pair<std::string, int>> cases
        = {{"/missing.html", 404}, {"/moved", 302}, {"/broken", 500}};
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target);
        WriteJob(s_nginx->Url(target));
        // The old content is rewritten on each pass because every status must truncate the file
        // again.
        WriteBytes(OutPath(), "old content");
        ExpectCompleted(Run(), status, "");
    }
}

} // namespace
} // namespace zarn::test

namespace zarn::test {
namespace {

// Compares the file with count pattern bytes a block at a time: a 1 GiB
// output is checked without holding it.
::testing::AssertionResult HoldsPattern(const std::filesystem::path& path, std::uint64_t count)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure() << "cannot open " << path;
    // Blocks are 4 MiB, so 1 GiB is checked in 256 reads.
    constexpr size_t kBlock = 4 * 1024 * 1024;
    std::string block(kBlock, '\0');
    for (std::uint64_t at = 0; at < count; at += kBlock) {
        // Only the last block can be shorter. A count of 5 MiB reads 4 MiB at 0, then 1 MiB at 4
        // MiB.
        const auto n = static_cast<size_t>(std::min<std::uint64_t>(kBlock, count - at));
        in.read(block.data(), static_cast<std::streamsize>(n));
        // A short gcount means the file ended early. PatternBytes(at, n) regenerates the expected
        // bytes for this block.
        if (static_cast<size_t>(in.gcount()) != n || block.compare(0, n, PatternBytes(at, n)) != 0)
            return ::testing::AssertionFailure() << "the output differs in the block at " << at;
    }
    // Once count bytes have matched, any further byte means the file holds more than the body.
    if (in.peek() != std::char_traits<char>::eof())
        return ::testing::AssertionFailure() << "the output is longer than the body";
    return ::testing::AssertionSuccess();
}

// A 1 GiB body at full speed takes no more memory than a small one: the
// body streams through fixed buffers.
TEST_F(JobTest, GiBBodyAtFullSpeedInFixedMemory)
{
    constexpr std::uint64_t kSmall = 1024 * 1024;
    constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
    // These hold the figures read from the report file, named KiB in the properties below.
    long peak[2] = {0, 0};
    const std::uint64_t sizes[2] = {kSmall, kGiB};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(std::to_string(sizes[i]) + " bytes");
        ScriptedServer server(Script{true,
            {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(sizes[i]) + "\r\n\r\n"),
                Step::SendPattern(sizes[i])}});
        WriteJob(server.Url("/big"));
        RunOptions options;
        options.limit = std::chrono::seconds(240);
        // The run goes through PeakRssBinary, given the report path, the zarn binary and the job
        // path. Its report is read once zarn ends.
        options.binary = PeakRssBinary();
        const std::filesystem::path report = Folder() / "peak-rss";
        RunResult r = RunZarn({report.string(), std::string(ZarnBinary()), JobPath().string()}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, Head() + StatusLine(200));
        EXPECT_EQ(r.err, "\n");
        ExpectJobDeleted();
        EXPECT_TRUE(HoldsPattern(OutPath(), sizes[i]));
        // Removing the output frees the disk space of the large file.
        std::filesystem::remove(OutPath());
        // A missing report reads as 0, which ASSERT_GT then rejects.
        peak[i] = std::stol(ReadBytes(report).value_or("0"));
    }
    // These record both figures in the test results even when the comparison passes.
    RecordProperty("peak_rss_kib_1mib", std::to_string(peak[0]));
    RecordProperty("peak_rss_kib_1gib", std::to_string(peak[1]));
#ifndef ZARN_SANITIZED // there the sanitizers' allocator and shadow memory set the figures
    // The 1 GiB run may exceed the 1 MiB run by at most 1024 KiB.
    ASSERT_GT(peak[0], 0) << "no resource usage was recorded";
    // Any memory kept per read would show here by the megabyte.
    EXPECT_LE(peak[1], peak[0] + 1024)
        << "peak RSS: " << peak[0] << " KiB for 1 MiB, " << peak[1] << " KiB for 1 GiB";
#endif
}

} // namespace
} // namespace zarn::test
