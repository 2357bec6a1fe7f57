// Reading the reply body through the request: exact bytes whatever the
// framing and the sizes, cuts reported on the read that meets them, and the
// life of a request after Close.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/ScriptedServer.h"
#include "unit/inet/FetchTestSupport.h"

namespace {

using zarn::test::PatternBytes;
using zarn::test::Script;
using zarn::test::ScriptedServer;
using zarn::test::Step;

constexpr UINT kReadSize = 1023; // the download stage's buffer

enum class Framing { Length, Chunked, UntilClose };

std::string ChunkedBody(const std::string& body, size_t chunk)
{
    std::string out;
    for (size_t at = 0; at < body.size(); at += chunk) {
        const size_t n = std::min(chunk, body.size() - at);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size + body.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

Script ReplyWith(const std::string& body, Framing framing)
{
    switch (framing) {
    case Framing::Length:
        return Script{true, {Step::Send(zarn::test::Reply200(body))}};
    case Framing::Chunked:
        return Script{true,
            {Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + ChunkedBody(body, 1000))}};
    case Framing::UntilClose:
        break;
    }
    return Script{true, {Step::Send("HTTP/1.0 200 OK\r\n\r\n" + body)}};
}

// Reads the body in kReadSize steps; each step must respect the count.
std::string ReadAll(CHttpFile& file)
{
    std::string body;
    char buffer[kReadSize];
    while (true) {
        const UINT n = file.Read(buffer, kReadSize);
        EXPECT_LE(n, kReadSize);
        if (n == 0)
            return body;
        body.append(buffer, n);
    }
}

class ReplyReading : public ::testing::Test {
protected:
    zarn::test::NoProxyEnvironment m_env;
    CInternetSession m_session{zarn::test::kSessionAgent};
};

struct SizeCase {
    size_t size;
    Framing framing;
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.size << " bytes";
}

class BodySizes : public ReplyReading, public ::testing::WithParamInterface<SizeCase> { };

TEST_P(BodySizes, ArriveExactlyThroughSmallReads)
{
    const std::string body = PatternBytes(0, GetParam().size);
    ScriptedServer server(ReplyWith(body, GetParam().framing));
    auto r = zarn::test::SendGet(m_session, ScriptedServer::Host(), server.Port(), "/file");
    EXPECT_EQ(ReadAll(*r.file), body);
    // The end stays the end.
    char buffer[8];
    EXPECT_EQ(r.file->Read(buffer, sizeof buffer), 0u);
}

std::vector<SizeCase> SizeCases()
{
    std::vector<SizeCase> cases;
    // Around the read size, the facility's direct-read size and its block size.
    const size_t sizes[] = {0, 1, 1022, 1023, 1024, 2046, 2047, 16383, 16384, 16385, 262143, 262144, 262145};
    for (Framing framing : {Framing::Length, Framing::Chunked, Framing::UntilClose})
        for (size_t size : sizes)
            cases.push_back({size, framing});
    return cases;
}

std::string SizeCaseName(const ::testing::TestParamInfo<SizeCase>& testInfo)
{
    static const char* const kFramingNames[] = {"Length", "Chunked", "UntilClose"};
    return std::string(kFramingNames[static_cast<int>(testInfo.param.framing)]) + "_"
        + std::to_string(testInfo.param.size);
}

INSTANTIATE_TEST_SUITE_P(Cases, BodySizes, ::testing::ValuesIn(SizeCases()), SizeCaseName);

TEST_F(ReplyReading, SeveralMebibytesArriveInOrderInSmallPieces)
{
    constexpr std::uint64_t kSize = 5 * 1024 * 1024 + 7;
    ScriptedServer server(Script{true,
        {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n"),
            Step::SendPattern(kSize, 1500)}});
    auto r = zarn::test::SendGet(m_session, ScriptedServer::Host(), server.Port(), "/big");

    // Checked piece by piece against the pattern, so that a lost or repeated block shows where.
    std::uint64_t offset = 0;
    char buffer[kReadSize];
    while (UINT n = r.file->Read(buffer, kReadSize)) {
        ASSERT_LE(n, kReadSize);
        ASSERT_EQ(std::string(buffer, n), PatternBytes(offset, n)) << "at offset " << offset;
        offset += n;
    }
    EXPECT_EQ(offset, kSize);
}

TEST_F(ReplyReading, BytesPastTheAnnouncedLengthAreIgnored)
{
    ScriptedServer server(
        Script{true, {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA")}});
    auto r = zarn::test::SendGet(m_session, ScriptedServer::Host(), server.Port(), "/");
    EXPECT_EQ(ReadAll(*r.file), "hello");
}

struct CutCase {
    const char* name;
    std::vector<Step> steps;
    std::string before; // the body bytes that must arrive before the failure
};

void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.name;
}

class CutBody : public ReplyReading, public ::testing::WithParamInterface<CutCase> { };

TEST_P(CutBody, FailsWith12030OnTheReadThatMeetsTheCut)
{
    const CutCase& c = GetParam();
    ScriptedServer server(Script{true, c.steps});
    auto r = zarn::test::SendGet(m_session, ScriptedServer::Host(), server.Port(), "/cut");

    std::string received;
    char buffer[kReadSize];
    const auto failure = zarn::test::CatchInetError([&] {
        while (UINT n = r.file->Read(buffer, kReadSize))
            received.append(buffer, n);
    });
    ASSERT_TRUE(failure.has_value()) << "a cut body read as complete";
    EXPECT_EQ(failure->error, 12030u);
    EXPECT_EQ(received, c.before);
}

std::vector<CutCase> CutCases()
{
    const std::string part = PatternBytes(0, 3000);
    const std::string big = PatternBytes(0, 300000);
    return {
        {"LengthThenClose",
            {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + part), Step::Close()}, part},
        {"LengthBeyondBlockThenClose",
            {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 300001\r\n\r\n"), Step::Send(big, 7000),
                Step::Close()},
            big},
        {"LengthNothingThenClose",
            {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n"), Step::Close()}, ""},
        {"ChunkedInsideChunk",
            {Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nabc"),
                Step::Close()},
            "helloabc"},
        {"ChunkedWithoutLastChunk",
            {Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"),
                Step::Close()},
            "hello"},
        {"LengthThenReset",
            {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + part), Step::Pause(200),
                Step::Reset()},
            part},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, CutBody, ::testing::ValuesIn(CutCases()),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ReplyReading, ReadAfterCloseFailsWith6AndCloseTwiceDoesNothing)
{
    ScriptedServer server(Script{true, {Step::Send(zarn::test::Reply200("unread body"))}});
    auto r = zarn::test::SendGet(m_session, ScriptedServer::Host(), server.Port(), "/");
    char buffer[16];
    EXPECT_EQ(r.file->Read(buffer, 4), 4u);
    r.file->Close();
    r.file->Close();
    r.connection->Close();
    r.connection->Close();

    const auto failure = zarn::test::CatchInetError([&] { r.file->Read(buffer, sizeof buffer); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, 6u);
    EXPECT_EQ(failure->text.back(), '\n');
}

TEST_F(ReplyReading, ReadOnARequestNeverSentFailsWith6)
{
    auto r = zarn::test::OpenGet(m_session, ScriptedServer::Host(), 8080, "/");
    r.file->Close();
    char buffer[16];
    const auto failure = zarn::test::CatchInetError([&] { r.file->Read(buffer, sizeof buffer); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, 6u);
}

TEST_F(ReplyReading, DeletingAnOpenRequestReleasesItsConnection)
{
    // The server plays its connections one after the other: the second request
    // is only answered once the first connection, stuck in a long body, is gone.
    ScriptedServer server({Script{true,
                               {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 104857600\r\n\r\n"),
                                   Step::SendPattern(104857600)}},
        Script{true, {Step::Send(zarn::test::Reply200("next"))}}});
    m_session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, 10000);
    {
        auto r = zarn::test::SendGet(m_session, ScriptedServer::Host(), server.Port(), "/");
        char buffer[kReadSize];
        EXPECT_GT(r.file->Read(buffer, kReadSize), 0u);
    }
    auto next = zarn::test::SendGet(m_session, ScriptedServer::Host(), server.Port(), "/");
    EXPECT_EQ(ReadAll(*next.file), "next");
}

} // namespace
