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

const std::string kBody = PatternBytes(11, 5000);

// A loopback port that is bound but never listens: connecting is refused,
// and no other process can take the port while the test holds it.
class ClosedPort {
public:
    ClosedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        m_port = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(m_fd); }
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
    WriteJob("http://127.0.0.1:" + std::to_string(port.Port()) + "/page");
    ExpectInternetFailure(Run(), 12029, "");
    ExpectNoOutput();
}

TEST_F(JobTest, UnresolvableHost)
{
    WriteJob("http://nonexistent.invalid/page");
    ExpectInternetFailure(Run(), 12007, "");
    ExpectNoOutput();
}

std::string LengthHead(size_t length)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct FailureCase {
    const char* name;
    Script script;
    unsigned code;
    // Bytes the output must hold; nullopt: the failure came before the
    // status line and the output file is not touched.
    std::optional<std::string> stored;
};

class NetworkFailureTest : public JobTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(NetworkFailureTest, EndsWithExitCode2AndKeepsTheJob)
{
    const FailureCase& c = GetParam();
    ScriptedServer server(c.script);
    WriteJob(server.Url("/page"));
    const std::string older = PatternBytes(99, 9000);
    WriteBytes(OutPath(), older);
    RunResult r = Run();
    ExpectInternetFailure(r, c.code, c.stored ? StatusLine(200) : "");
    if (!c.stored) {
        EXPECT_TRUE(ReadBytes(OutPath()) == older) << "an output that was never reached must stay as it was";
        return;
    }
    auto stored = ReadBytes(OutPath());
    ASSERT_TRUE(stored.has_value()) << "the output file must exist";
    EXPECT_EQ(stored->size(), c.stored->size());
    EXPECT_TRUE(*stored == *c.stored) << "the output must hold exactly the bytes that arrived";
}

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
        FailureCase{"ResetBeforeReply", Script{true, {Step::Reset()}}, 12031, std::nullopt},
        FailureCase{"ClosedWithoutReply", Script{true, {Step::Close()}}, 12152, std::nullopt},
        FailureCase{"GarbageReply",
            Script{true, {Step::Send("SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n\r\n")}}, 12152,
            std::nullopt},
        FailureCase{"HeadCutShort", Script{true, {Step::Send("HTTP/1.0 200 OK\r\nContent-Le")}}, 12152,
            std::nullopt}),
    ByName());

} // namespace
} // namespace zarn::test
