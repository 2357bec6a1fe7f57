// Failures of the exchange as the callers of the classes see them: the error
// number of the CInternetException, its text, and the credential dialog of a
// run without a terminal.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/ScriptedServer.h"
#include "unit/inet/FetchTestSupport.h"

namespace {

using zarn::test::Script;
using zarn::test::ScriptedServer;
using zarn::test::Step;

constexpr DWORD kShortTimeoutMs = 300;

// A loopback port with a socket bound but not listening: connecting is refused.
class RefusingPort {
public:
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    INTERNET_PORT Port() const { return m_port; }

private:
    int m_fd = -1;
    INTERNET_PORT m_port = 0;
};

struct SendFailureCase {
    const char* name;
    std::optional<Script> script; // none: no server at all
    const char* host;             // null: the scripted server, or the refusing port
    DWORD error;
};

void PrintTo(const SendFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class SendFailure : public ::testing::TestWithParam<SendFailureCase> {
protected:
    zarn::test::NoProxyEnvironment m_env;
};

TEST_P(SendFailure, ThrowsTheKnownErrorNumberWithAText)
{
    const SendFailureCase& c = GetParam();
    std::optional<ScriptedServer> server;
    RefusingPort refusing;
    INTERNET_PORT port = refusing.Port();
    if (c.script) {
        server.emplace(*c.script);
        port = server->Port();
    }
    CInternetSession session(zarn::test::kSessionAgent);
    for (DWORD option :
        {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        EXPECT_TRUE(session.SetOption(option, kShortTimeoutMs));
    auto r = zarn::test::OpenGet(session, c.host ? c.host : ScriptedServer::Host(), port, "/");
    r.file->AddRequestHeaders(zarn::test::kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1);

    const auto failure = zarn::test::CatchInetError([&] { r.file->SendRequest(); });
    ASSERT_TRUE(failure.has_value()) << "the send succeeded";
    EXPECT_EQ(failure->error, c.error);
    ASSERT_FALSE(failure->text.empty());
    EXPECT_EQ(failure->text.back(), '\n');
    DWORD status = 0;
    EXPECT_FALSE(r.file->QueryInfoStatusCode(status));
}

INSTANTIATE_TEST_SUITE_P(Cases, SendFailure,
    ::testing::Values(SendFailureCase{"StalledServer", Script{true, {Step::Stall()}}, nullptr, 12002},
        SendFailureCase{"StallInsideHead",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\nCont"), Step::Stall()}}, nullptr, 12002},
        SendFailureCase{"RefusedPort", std::nullopt, nullptr, 12029},
        SendFailureCase{"UnresolvableHost", std::nullopt, "nonexistent.invalid", 12007},
        SendFailureCase{"ResetInsideHead",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\n"), Step::Pause(100), Step::Reset()}}, nullptr,
            12031},
        SendFailureCase{"ClosedWithoutReply", Script{true, {Step::Close()}}, nullptr, 12152},
        SendFailureCase{"NotHttp", Script{true, {Step::Send("SSH-2.0-OpenSSH_9.2\r\n\r\n")}}, nullptr, 12152},
        SendFailureCase{"HeadOver64KiB",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n")}},
            nullptr, 12152},
        SendFailureCase{"BadContentLength",
            Script{true, {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n")}}, nullptr, 12152}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ReceiveTimeout, StallInsideTheBodyFailsTheReadWith12002)
{
    zarn::test::NoProxyEnvironment env;
    ScriptedServer server(Script{
        true, {Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"), Step::Stall()}});
    CInternetSession session(zarn::test::kSessionAgent);
    session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, kShortTimeoutMs);
    auto r = zarn::test::SendGet(session, ScriptedServer::Host(), server.Port(), "/");
    std::string received;
    char buffer[1023];
    const auto failure = zarn::test::CatchInetError([&] {
        while (UINT n = r.file->Read(buffer, sizeof buffer))
            received.append(buffer, n);
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, 12002u);
    EXPECT_EQ(received, "0123456789");
}

TEST(SetOption, UnknownOptionIsRefused)
{
    CInternetSession session(zarn::test::kSessionAgent, 1, INTERNET_OPEN_TYPE_DIRECT);
    EXPECT_FALSE(session.SetOption(12345, 10));
}

TEST(ClosedSession, GivesNoConnection)
{
    CInternetSession session(zarn::test::kSessionAgent, 1, INTERNET_OPEN_TYPE_DIRECT);
    session.Close();
    session.Close();
    const auto failure
        = zarn::test::CatchInetError([&] { delete session.GetHttpConnection("127.0.0.1", 80); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, 6u);
}

class ErrorMessage : public ::testing::TestWithParam<DWORD> { };

TEST_P(ErrorMessage, IsALineCutToTheBuffer)
{
    CInternetException e(GetParam());
    char buffer[512];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(e.GetErrorMessage(buffer, sizeof buffer));
    const std::string full = buffer;
    ASSERT_GT(full.size(), 1u);
    EXPECT_EQ(full.back(), '\n');
    EXPECT_EQ(full.find('\n'), full.size() - 1) << "one line only";

    for (UINT size : {1u, 2u, 5u, static_cast<UINT>(full.size()), static_cast<UINT>(full.size() + 1)}) {
        std::memset(buffer, 'x', sizeof buffer);
        e.GetErrorMessage(buffer, size);
        EXPECT_EQ(std::string(buffer), full.substr(0, size - 1)) << "buffer of " << size;
    }
    // A zero-sized buffer is left untouched.
    buffer[0] = 'x';
    e.GetErrorMessage(buffer, 0);
    EXPECT_EQ(buffer[0], 'x');
}

INSTANTIATE_TEST_SUITE_P(Numbers, ErrorMessage,
    ::testing::Values(6u, 1223u, 12002u, 12004u, 12007u, 12029u, 12030u, 12031u, 12152u),
    [](const auto& p) { return "Error" + std::to_string(p.param); });

// ErrorDlg in a run without a controlling terminal, as under cron or CI. The
// scenario runs in a child that leaves the session of the test runner, so the
// case is the same whether the tests run by hand or not.
enum ChildResult : int {
    kChildOk = 0,
    kChildNotDetached = 10,
    kChildNot401,
    kChildDialogNotCancelled,
    kChildResendFailed,
    kChildCredentialsSent,
    kChildThrew,
};

int RunDialogWithoutTerminal()
{
    if (::setsid() < 0)
        return kChildNotDetached;
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty >= 0)
        return kChildNotDetached;
    // No netrc file of the runner's answers in its place.
    ::unsetenv("NETRC");
    ::setenv("HOME", "/nonexistent", 1);
    try {
        ScriptedServer server(Script{true,
            {Step::Send("HTTP/1.0 401 Unauthorized\r\n"
                        "WWW-Authenticate: Basic realm=\"zarn\"\r\n"
                        "Content-Length: 0\r\n\r\n")}});
        CInternetSession session(zarn::test::kSessionAgent, 1, INTERNET_OPEN_TYPE_DIRECT);
        auto r = zarn::test::SendGet(session, ScriptedServer::Host(), server.Port(), "/private");
        DWORD status = 0;
        if (!r.file->QueryInfoStatusCode(status) || status != 401)
            return kChildNot401;
        if (r.file->ErrorDlg(nullptr, ERROR_INTERNET_INCORRECT_PASSWORD,
                FLAGS_ERROR_UI_FLAGS_GENERATE_DATA | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS, nullptr)
            != ERROR_CANCELLED)
            return kChildDialogNotCancelled;
        r.file->SendRequest();
        const auto requests = server.Requests();
        if (requests.size() != 2)
            return kChildResendFailed;
        for (const auto& request : requests)
            if (request.find("Authorization") != std::string::npos)
                return kChildCredentialsSent;
    } catch (CInternetException* e) {
        e->Delete();
        return kChildThrew;
    }
    return kChildOk;
}

TEST(ErrorDlgWithoutTerminal, CancelsSayingWhyAndTheResendCarriesNoCredentials)
{
    char outputPath[] = "/tmp/zarn-errordlg-XXXXXX";
    const int output = ::mkstemp(outputPath);
    ASSERT_GE(output, 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, STDIN_FILENO);
        std::_Exit(RunDialogWithoutTerminal());
    }
    ::close(output);

    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 300 && done == 0; ++waited) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    std::ifstream in(outputPath, std::ios::binary);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(outputPath);

    ASSERT_NE(done, 0) << "the dialog hung without a terminal";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kChildOk);
    EXPECT_EQ(printed, "Note: no terminal to ask for a user name and password, and no netrc entry for 127.0.0.1\n")
        << "nothing but why nobody was asked may go to standard output or standard error";
}

} // namespace
