// Network failures end with exit code 2 and the error's number; the job stays
// and the output holds exactly the bytes that arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "JobFixture.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

// 5000 pattern bytes. The partial bodies below are prefixes or slices of it, so the expected
// output is known byte for byte.
const std::string kBody = PatternBytes(11, 5000);

// A loopback port that is bound but never listens: connecting is refused,
// and no other process can take the port while the test holds it.
class ClosedPort {
public:
    // The zeroed address leaves port 0, so bind lets the system choose a free port, which
    // getsockname then reads back.
    ClosedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Any failing step throws. m_fd < 0 is tested first, so bind is never called on a failed
        // socket.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        // sin_port is in network byte order and is turned into host order here.
        m_port = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(m_fd); }
    // Copies are deleted, so the descriptor is closed by exactly one destructor.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

TEST_F(JobTest, RefusedHost)
{
    ClosedPort port;
    // The port stays bound for the whole run, so the connect reaches a socket that never listens.
    WriteJob("http://127.0.0.1:" + std::to_string(port.Port()) + "/page");
    // The empty string says that no status line reaches the output.
    ExpectInternetFailure(Run(), 12029, "");
    ExpectNoOutput();
}

TEST_F(JobTest, UnresolvableHost)
{
    // The .invalid top-level name is reserved and never resolves.
    WriteJob("http://nonexistent.invalid/page");
    ExpectInternetFailure(Run(), 12007, "");
    ExpectNoOutput();
}

std::string LengthHead(size_t length)
{
    // An HTTP/1.0 head announcing a body of the given length; for example,
    // LengthHead(kBody.size()) announces all 5000 bytes.
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A head for a chunked body. Cases append hex chunk sizes and data after it.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct FailureCase {
    const char* name;
    // What the scripted server does on its one connection.
    Script script;
    // The number the error report must carry, checked against both the exit report and err.
    unsigned code;
    // Bytes the output must hold; nullopt: the failure came before the
    // status line and the output file is not touched.
    std::optional<std::string> stored;
};

// The whole report, as a caller's log shows it.
std::string Report(unsigned code)
{
    const char* text = "";
    switch (code) {
    case 12002:
        text = "The operation timed out.";
        break;
    case 12030:
        text = "The connection to the server was closed before the reply was complete.";
        break;
    case 12031:
        text = "The connection to the server was reset.";
        break;
    case 12152:
        text = "The server returned an invalid reply.";
        break;
    }
    // For example, Report(12002) gives a newline, "Error: (12002) The operation timed out.", and
    // two newlines. Codes outside the switch get an empty text after the number.
    return "\nError: (" + std::to_string(code) + ") " + text + "\n\n";
}

class NetworkFailureTest : public JobTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    void Check(const RunOptions& options)
    {
        const FailureCase& c = GetParam();
        ScriptedServer server(c.script);
        WriteJob(server.Url("/page"));
        // 9000 older bytes from a different seed, so an untouched file and a rewritten one can be
        // told apart.
        const std::string older = PatternBytes(99, 9000);
        WriteBytes(OutPath(), older);
        RunResult r = Run(options);
        // A status line is expected only when the case stores bytes, that is, when the reply got
        // as far as its head.
        ExpectInternetFailure(r, c.code, c.stored ? StatusLine(200) : "");
        EXPECT_EQ(r.err, Report(c.code));
        if (!c.stored) {
            // ReadBytes gives an optional, so this comparison checks both that the file exists and
            // what it holds.
            EXPECT_TRUE(ReadBytes(OutPath()) == older)
                << "an output that was never reached must stay as it was";
            return;
        }
        auto stored = ReadBytes(OutPath());
        ASSERT_TRUE(stored.has_value()) << "the output file must exist";
        // Sizes are compared first, so a mismatch reports two lengths; the byte comparison after
        // it prints no contents.
        EXPECT_EQ(stored->size(), c.stored->size());
        EXPECT_TRUE(*stored == *c.stored) << "the output must hold exactly the bytes that arrived";
    }
};

TEST_P(NetworkFailureTest, EndsWithExitCode2AndKeepsTheJob)
{
    // Default options use the normal build; the stall cases run in StallTest with shorter waits.
    Check({});
}

// Stalls, run by the build whose network waits end after one second.
class StallTest : public NetworkFailureTest { };

TEST_P(StallTest, EndsWithTimeoutAndKeepsTheJob)
{
    RunOptions options;
    // The short-timeout build ends each stall after one second with 12002.
    options.binary = ShortTimeoutsBinary();
    Check(options);
}

std::string Rejected(const std::string& headers)
{
    // A complete 200 with the given header lines and the full 5000-byte body. Every case built
    // from it expects nullopt, so the head must be refused before any byte is stored.
    return "HTTP/1.0 200 OK\r\n" + headers + "\r\n" + kBody;
}

// Read as until-close, this would store the chunk framing as the page.
std::string RejectedChunked(const std::string& headers)
{
    // A 5-byte chunk "hello", then the last chunk and an empty trailer section.
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n5\r\nhello\r\n0\r\n\r\n";
}

// InsideChunkedBody announces 0x800 = 2048 bytes but sends 700, so the stall falls inside the
// chunk and only those 700 are stored. A stall before or inside the head leaves the older output
// as it was.
INSTANTIATE_TEST_SUITE_P(Stalls, StallTest,
    ::testing::Values(FailureCase{"BeforeHead", Script{true, {Step::Stall()}}, 12002, std::nullopt},
        FailureCase{"InsideHead", Script{true, {Step::Send("HTTP/1.0 200 OK\r\nContent-"), Step::Stall()}},
            12002, std::nullopt},
        FailureCase{"InsideLengthBody",
            Script{true, {Step::Send(LengthHead(kBody.size()) + kBody.substr(0, 1500)), Step::Stall()}},
            12002, kBody.substr(0, 1500)},
        FailureCase{"InsideChunkedBody",
            Script{true, {Step::Send(kChunkedHead + "800\r\n" + kBody.substr(0, 700)), Step::Stall()}}, 12002,
            kBody.substr(0, 700)},
        FailureCase{"BodyUntilClose",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\n\r\n" + kBody.substr(0, 900)), Step::Stall()}},
            12002, kBody.substr(0, 900)}),
    ByName());

// Hostile heads: whatever the server claims, zarn reads no more than it must
// and stores nothing it cannot vouch for.
INSTANTIATE_TEST_SUITE_P(Hostile, NetworkFailureTest,
    ::testing::Values(
        FailureCase{"HeadOf1MiB",
            Script{true,
                {Step::Send("HTTP/1.0 200 OK\r\nX-Big: " + std::string(1024 * 1024, 'a') + "\r\n\r\n")}},
            12152, std::nullopt},
        FailureCase{"EndlessHeaderLines",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\n"), Step::Repeat("X-More: and more\r\n")}}, 12152,
            std::nullopt},
        FailureCase{"EndlessStatusLine", Script{true, {Step::Send("HTTP/1.0 200 "), Step::Repeat("OK")}},
            12152, std::nullopt},
        FailureCase{"EndlessInterimReplies", Script{true, {Step::Repeat("HTTP/1.1 100 Continue\r\n\r\n")}},
            12152, std::nullopt},
        FailureCase{"EndlessChunkSize", Script{true, {Step::Send(kChunkedHead), Step::Repeat("1")}}, 12152,
            std::string()},
        FailureCase{"EndlessChunkSizeZeros", Script{true, {Step::Send(kChunkedHead), Step::Repeat("0")}},
            12152, std::string()},
        FailureCase{"EndlessChunkExtension",
            Script{true, {Step::Send(kChunkedHead + "10;"), Step::Repeat("x")}}, 12152, std::string()},
        FailureCase{"EndlessTrailers",
            Script{true, {Step::Send(kChunkedHead + "5\r\nhello\r\n0\r\n"), Step::Repeat("X-T: 1\r\n")}},
            12152, "hello"},
        FailureCase{"LengthNegative", Script{true, {Step::Send(Rejected("Content-Length: -1\r\n"))}}, 12152,
            std::nullopt},
        FailureCase{"LengthNotANumber", Script{true, {Step::Send(Rejected("Content-Length: lots\r\n"))}},
            12152, std::nullopt},
        FailureCase{"LengthHex", Script{true, {Step::Send(Rejected("Content-Length: 0x10\r\n"))}}, 12152,
            std::nullopt},
        FailureCase{"LengthsThatDiffer",
            Script{true, {Step::Send(Rejected("Content-Length: 5000\r\nContent-Length: 10\r\n"))}}, 12152,
            std::nullopt},
        FailureCase{"LengthListThatDiffers",
            Script{true, {Step::Send(Rejected("Content-Length: 10, 5000\r\n"))}}, 12152, std::nullopt},
        FailureCase{"LengthOf2To63",
            Script{true, {Step::Send(Rejected("Content-Length: 9223372036854775808\r\n"))}}, 12152,
            std::nullopt},
        FailureCase{"LengthBeyond2To64",
            Script{true, {Step::Send(Rejected("Content-Length: 18446744073709551617\r\n"))}}, 12152,
            std::nullopt},
        FailureCase{"NulInHead", Script{true, {Step::Send(Rejected(std::string("X-Nul: a\0b\r\n", 13)))}},
            12152, std::nullopt},
        FailureCase{"CodingWithCarriageReturn",
            Script{true, {Step::Send(RejectedChunked("Transfer-Encoding: chunked\r\r\n"))}}, 12152,
            std::nullopt},
        FailureCase{"CodingWithVerticalTab",
            Script{true, {Step::Send(RejectedChunked("Transfer-Encoding: chunked\x0b\r\n"))}}, 12152,
            std::nullopt},
        FailureCase{"LengthWithoutColon",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\nContent-Length 3\r\n\r\nabcdef")}}, 12152,
            std::nullopt},
        FailureCase{"ServerWithoutColon", Script{true, {Step::Send(Rejected("Server test-server/fake\r\n"))}},
            12152, std::nullopt},
        FailureCase{"EmptyHeaderName", Script{true, {Step::Send(Rejected(": x\r\n"))}}, 12152, std::nullopt},
        FailureCase{"BlankInHeaderName",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\nContent Length: 3\r\n\r\nabcdef")}}, 12152,
            std::nullopt},
        FailureCase{"CodingAfterChunked",
            Script{true, {Step::Send(RejectedChunked("Transfer-Encoding: chunked, gzip\r\n"))}}, 12152,
            std::nullopt},
        FailureCase{"UnknownCoding", Script{true, {Step::Send(Rejected("Transfer-Encoding: identityx\r\n"))}},
            12152, std::nullopt},
        FailureCase{"CodingUnderChunked",
            Script{true, {Step::Send(RejectedChunked("Transfer-Encoding: gzip, chunked\r\n"))}}, 12152,
            std::nullopt},
        FailureCase{"SwitchingProtocols",
            Script{true,
                {Step::Send(
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + Reply200(kBody))}},
            12152, std::nullopt}),
    ByName());

// In CutShortInChunk the first chunk of 0x400 = 1024 bytes is complete and the second announces
// 0x1000 = 4096 but gets 700, so 1024 + 700 = 1724 bytes are stored. A reset after the head ends
// with 12030 like a close, while a reset before or inside the head gives 12031.
INSTANTIATE_TEST_SUITE_P(Replies, NetworkFailureTest,
    ::testing::Values(
        FailureCase{"CutShort",
            Script{true, {Step::Send(LengthHead(kBody.size()) + kBody.substr(0, 3001)), Step::Close()}},
            12030, kBody.substr(0, 3001)},
        FailureCase{"CutShortInPieces",
            Script{true, {Step::Send(LengthHead(kBody.size()) + kBody.substr(0, 2500), 100), Step::Close()}},
            12030, kBody.substr(0, 2500)},
        FailureCase{"CutShortInChunk",
            Script{true,
                {Step::Send(kChunkedHead + "400\r\n" + kBody.substr(0, 1024) + "\r\n1000\r\n"
                     + kBody.substr(1024, 700)),
                    Step::Close()}},
            12030, kBody.substr(0, 1724)},
        FailureCase{"ResetInBody",
            Script{true,
                {Step::Send(LengthHead(kBody.size()) + kBody.substr(0, 2000)), Step::Pause(200),
                    Step::Reset()}},
            12030, kBody.substr(0, 2000)},
        FailureCase{"MalformedChunk", Script{true, {Step::Send(kChunkedHead + "zz\r\nbody\r\n0\r\n\r\n")}},
            12152, std::string()},
        FailureCase{"ResetInChunk",
            Script{true,
                {Step::Send(kChunkedHead + "400\r\n" + kBody.substr(0, 1024) + "\r\n1000\r\n"
                     + kBody.substr(1024, 700)),
                    Step::Pause(200), Step::Reset()}},
            12030, kBody.substr(0, 1724)},
        FailureCase{"ResetBeforeReply", Script{true, {Step::Reset()}}, 12031, std::nullopt},
        FailureCase{"ResetInHead",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\nContent-Le"), Step::Pause(200), Step::Reset()}},
            12031, std::nullopt},
        FailureCase{"ClosedWithoutReply", Script{true, {Step::Close()}}, 12152, std::nullopt},
        FailureCase{"GarbageReply",
            Script{true, {Step::Send("SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n\r\n")}}, 12152,
            std::nullopt},
        FailureCase{"HeadCutShort", Script{true, {Step::Send("HTTP/1.0 200 OK\r\nContent-Le")}}, 12152,
            std::nullopt}),
    ByName());

} // namespace
} // namespace zarn::test
