// What was typed at the credential prompt leaves no copy behind in memory
// that zarn gives back: every heap block freed while a request runs, from
// the prompt to the end of the request, is searched for the user name, the
// password and what stands for them (Basic's base64, Digest's H(A1)).
// Global operator new and delete are replaced in this test binary only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/ScriptedServer.h"
#include "support/WaitChild.h"
#include "unit/inet/FetchTestSupport.h"

namespace {

constexpr const char* kUser = "user-4f1d2-alice";
constexpr const char* kPassword = "pw-93c7e1-secret";

struct Needle {
    const char* what;
    const char* bytes;
};

// base64 and H(A1) worked out apart from zarn (base64, md5sum, sha256sum).
constexpr Needle kNeedles[] = {
    {"the user name", kUser},
    {"the password", kPassword},
    {"base64 of user:password", "dXNlci00ZjFkMi1hbGljZTpwdy05M2M3ZTEtc2VjcmV0"},
    {"MD5 H(A1)", "1b2c3d46e2cb6a17b8e67e8578281e2e"},
    {"SHA-256 H(A1)", "35876f38687c24fa4103b4f261fb5b3049ca4f03139b5b5fac8cda0b2df584c8"},
};
constexpr int kNeedleCount = sizeof kNeedles / sizeof kNeedles[0];

std::atomic<bool> g_watching{false};
std::atomic<int> g_found{0}; // bit i: needle i was in a freed block

void Inspect(void* block)
{
    if (!block || !g_watching.load(std::memory_order_relaxed))
        return;
    const size_t size = malloc_usable_size(block);
    for (int i = 0; i < kNeedleCount; ++i)
        if (memmem(block, size, kNeedles[i].bytes, std::strlen(kNeedles[i].bytes)) != nullptr)
            g_found.fetch_or(1 << i);
}

// Every block starts zeroed, to its usable end: the child is forked from this
// test, whose heap holds what earlier cases typed and echoed in blocks freed
// since, and a block the request reuses must show only what the request wrote.
void* Allocate(std::size_t size)
{
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        std::memset(block, 0, malloc_usable_size(block));
        return block;
    }
    throw std::bad_alloc();
}

void Release(void* block) noexcept
{
    Inspect(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void operator delete(void* block) noexcept
{
    Release(block);
}
void operator delete[](void* block) noexcept
{
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    Release(block);
}

namespace {

using zarn::test::Script;
using zarn::test::ScriptedServer;
using zarn::test::Step;

constexpr int kWaitMs = 10000;
constexpr int kChildFailed = 100; // the request did not run as planned

bool ReadUntil(int fd, const std::string& needle, std::string& out)
{
    while (out.find(needle) == std::string::npos) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, kWaitMs) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

int WaitChild(pid_t pid)
{
    return zarn::test::WaitChild(pid, std::chrono::milliseconds(kWaitMs));
}

// In a child that has the pty as its controlling terminal: the whole request,
// 401, prompt, answer, reply and end, watched. Exits with the needles found.
[[noreturn]] void RunWatchedRequest(int slave, INTERNET_PORT port, const std::string& proxy)
{
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
        _exit(kChildFailed);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    if (proxy.empty())
        ::unsetenv("http_proxy");
    else
        ::setenv("http_proxy", proxy.c_str(), 1);
    g_watching = true;
    try {
        CInternetSession session(zarn::test::kSessionAgent, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        {
            auto request = zarn::test::SendGet(session, "127.0.0.1", port, "/secret");
            DWORD status = 0;
            request.file->QueryInfoStatusCode(status);
            if (status != HTTP_STATUS_DENIED || request.file->ErrorDlg() != ERROR_INTERNET_FORCE_RETRY)
                _exit(kChildFailed);
            request.file->SendRequest();
            request.file->QueryInfoStatusCode(status);
            char body[64];
            while (request.file->Read(body, sizeof body) > 0) { }
            if (status != HTTP_STATUS_OK)
                _exit(kChildFailed);
            request.file->Close();
        }
        session.Close();
    } catch (...) {
        _exit(kChildFailed);
    }
    g_watching = false;
    _exit(g_found.load());
}

struct WipeCase {
    const char* name;
    std::string challenge; // the WWW-Authenticate value
    bool viaProxy;         // through a proxy with credentials of its own
};

class SecretMemoryTest : public ::testing::TestWithParam<WipeCase> { };

TEST_P(SecretMemoryTest, NoFreedBlockHoldsWhatWasTyped)
{
    const WipeCase& c = GetParam();
    ScriptedServer server(std::vector<Script>{
        Script{true,
            {Step::Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: " + c.challenge
                + "\r\nContent-Length: 0\r\n\r\n")}},
        Script{true, {Step::Send(zarn::test::Reply200("the page"))}}});
    // The scripted server answers the absolute-form request as a proxy would.
    const std::string proxy
        = c.viaProxy ? "http://proxy-user-with-a-long-name:proxy-password-that-is-long-too@127.0.0.1:" + std::to_string(server.Port()) : "";

    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        RunWatchedRequest(slave, server.Port(), proxy);
    }
    std::string shown;
    bool asked = ReadUntil(master, "User name: ", shown);
    if (asked)
        asked = write(master, kUser, std::strlen(kUser)) > 0 && write(master, "\n", 1) == 1
            && ReadUntil(master, "Password: ", shown);
    if (asked)
        asked = write(master, kPassword, std::strlen(kPassword)) > 0 && write(master, "\n", 1) == 1;
    const int status = WaitChild(pid);
    close(master);
    close(slave);

    ASSERT_TRUE(asked) << shown;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_NE(WEXITSTATUS(status), kChildFailed) << "the request did not run: " << shown;
    for (int i = 0; i < kNeedleCount; ++i)
        EXPECT_EQ(WEXITSTATUS(status) & (1 << i), 0) << kNeedles[i].what << " was left in a freed block";
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("\r\nAuthorization: "), std::string::npos) << requests[1];
    EXPECT_EQ(requests[1].find("Proxy-Authorization") != std::string::npos, c.viaProxy) << requests[1];
}

INSTANTIATE_TEST_SUITE_P(Schemes, SecretMemoryTest,
    ::testing::Values(WipeCase{"Basic", "Basic realm=\"vault\"", false},
        WipeCase{"BasicThroughProxyWithCredentials", "Basic realm=\"vault\"", true},
        WipeCase{"Digest", "Digest realm=\"vault\", nonce=\"n0nce-1\", qop=\"auth\", algorithm=MD5", false},
        WipeCase{"DigestThroughProxy", "Digest realm=\"vault\", nonce=\"n0nce-2\", qop=\"auth\"", true},
        WipeCase{"DigestSha256SessUserhash",
            "Digest realm=\"vault\", nonce=\"n0nce-3\", qop=\"auth\", algorithm=SHA-256-sess, userhash=true",
            false}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
