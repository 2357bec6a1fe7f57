/*
 * Runs a loopback TCP server on its own thread that, for each accepted connection, optionally
 * reads an HTTP request head and then plays a list of Steps: timed sends, a generated pattern, an
 * endless repeat, pauses, and an orderly close, a reset or a stall. The constructor binds an
 * ephemeral port and starts Serve, which accepts connections one at a time and hands each to Play
 * with the script for its index. A byte written to a self-pipe by the destructor wakes every poll
 * in Wait and Sleep, so blocked steps end and the thread can be joined. Request heads and the
 * connection count are shared with test threads under m_mutex.
 */
#include "support/ScriptedServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarn::test {

namespace {

// Cap on a request head: ReadHead gives up with false once 64 KiB have arrived without a blank
// line.
constexpr size_t kMaxRequestHead = 64 * 1024;
// How long ReadHead waits for each chunk of a request, and how long Play waits for a request it
// will not read.
constexpr int kRequestWaitMs = 10000;
// Largest buffer handed to one SendBytes call by SendPattern, and the size a Repeat block grows
// to.
constexpr size_t kPatternChunk = 64 * 1024;

// A pure function of the absolute offset, so PatternBytes can regenerate any slice for comparison
// without the whole body in memory.
char PatternByte(std::uint64_t i)
{
    // Not periodic over any short stretch, so a dropped or repeated block shows.
    return static_cast<char>((i * 7 + (i >> 10) * 13 + (i >> 20) * 29) & 0xFF);
}

} // namespace

// With piece 0, Play sends all bytes as one piece; pauseMs only applies between pieces, never
// before the first.
Step Step::Send(std::string bytes, size_t piece, int pauseMs)
{
    Step s;
    s.kind = Kind::Send;
    s.bytes = std::move(bytes);
    s.piece = piece;
    s.pauseMs = pauseMs;
    return s;
}

// Only the length is stored; Play generates the bytes chunk by chunk at send time.
Step Step::SendPattern(std::uint64_t count, size_t piece, int pauseMs)
{
    Step s;
    s.kind = Kind::SendPattern;
    s.count = count;
    s.piece = piece;
    s.pauseMs = pauseMs;
    return s;
}

Step Step::Pause(int ms)
{
    Step s;
    s.kind = Kind::Pause;
    s.pauseMs = ms;
    return s;
}

// A default Step already has kind Close, so the value-initialized Step is returned as is.
Step Step::Close()
{
    return Step{};
}

Step Step::Reset()
{
    Step s;
    s.kind = Kind::Reset;
    return s;
}

Step Step::Stall()
{
    Step s;
    s.kind = Kind::Stall;
    return s;
}

// An empty bytes string makes Play's Repeat case send nothing and go on to the next step.
Step Step::Repeat(std::string bytes)
{
    Step s;
    s.kind = Kind::Repeat;
    s.bytes = std::move(bytes);
    return s;
}

std::string Reply200(std::string_view body)
{
    // Content-Length lets the client find the end of the body; for example, body "abc" gives a
    // head ending in "Content-Length: 3\r\n\r\n" followed by "abc".
    std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    reply.append(body);
    return reply;
}

// The offset lines the result up with the stream SendPattern sends: PatternBytes(0, 10) followed
// by PatternBytes(10, 5) equals PatternBytes(0, 15).
std::string PatternBytes(std::uint64_t offset, size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = PatternByte(offset + i);
    return bytes;
}

ScriptedServer::ScriptedServer(Script script)
    : ScriptedServer(std::vector<Script>{std::move(script)})
{
}

ScriptedServer::ScriptedServer(std::vector<Script> scripts, const std::string& address)
    : m_scripts(std::move(scripts))
    , m_address(address)
{
    // An empty list becomes one default Script, so the index of m_scripts.size() - 1 in Serve
    // always names an element.
    if (m_scripts.empty())
        m_scripts.push_back(Script{});
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    m_stopRead = pipeFds[0];
    m_stopWrite = pipeFds[1];

    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one.
    addr.sin_port = 0;
    socklen_t size = sizeof addr;
    // A failure at any step, including an address that is not dotted IPv4, closes what is open and
    // throws before any thread starts.
    if (m_listen < 0 || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1
        || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(m_listen, 16) != 0
        || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        if (m_listen >= 0)
            ::close(m_listen);
        ::close(m_stopRead);
        ::close(m_stopWrite);
        throw std::runtime_error("cannot listen on " + address);
    }
    m_port = ntohs(addr.sin_port);
    // The thread starts only after m_port and every descriptor are set, since Serve and Play read
    // them.
    m_thread = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer()
{
    // The stop byte is never read, so m_stopRead stays readable and every later Wait and Sleep
    // sees it.
    const char stop = 's';
    while (::write(m_stopWrite, &stop, 1) < 0 && errno == EINTR) { }
    // The thread is joined before the descriptors it polls are closed.
    m_thread.join();
    ::close(m_listen);
    ::close(m_stopRead);
    ::close(m_stopWrite);
}

std::string ScriptedServer::Url(std::string_view path) const
{
    return "http://" + m_address + ":" + std::to_string(m_port) + std::string(path);
}

std::vector<std::string> ScriptedServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t ScriptedServer::Connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

// Polls the stop pipe together with fd; returns true only when poll reports activity on fd
// (including error or hang-up) and the stop pipe is not readable, false on timeout (ms of -1 waits
// without limit), poll error or stop.
bool ScriptedServer::Wait(int fd, short events, int ms)
{
    pollfd fds[2] = {{m_stopRead, POLLIN, 0}, {fd, events, 0}};
    while (true) {
        const int r = ::poll(fds, 2, ms);
        // An interrupted poll restarts with the full ms, so the total wait can exceed ms.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (fds[0].revents & POLLIN) != 0)
            return false;
        return true;
    }
}

// Recomputes the remaining time against a steady clock after each wakeup; ms of 0 or less returns
// true without polling.
bool ScriptedServer::Sleep(int ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return true;
        pollfd stop{m_stopRead, POLLIN, 0};
        const int r = ::poll(&stop, 1, static_cast<int>(left));
        // A poll error such as EINTR loops and polls again for the remainder.
        if (r > 0)
            return false;
    }
}

void ScriptedServer::Serve()
{
    // Connections are served one after another on this thread; a second client waits in the listen
    // backlog until Play returns.
    for (size_t index = 0;; ++index) {
        if (!Wait(m_listen, POLLIN, -1))
            return;
        // Accepted sockets are non-blocking, so recv and send return EAGAIN and go back through
        // Wait, where a stop request can interrupt them.
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            ++m_connections;
        }
        // TCP_NODELAY sends each piece at once instead of coalescing small writes, so pieces and
        // pauses reach the client as scripted.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // With two scripts, connection 0 plays scripts[0] and every later one plays scripts[1].
        Play(fd, m_scripts[index < m_scripts.size() ? index : m_scripts.size() - 1]);
    }
}

bool ScriptedServer::ReadHead(int fd, std::string& head)
{
    char buffer[4096];
    // The blank line is looked for before each read, so bytes after it stay in head too; a bare LF
    // pair also ends the head.
    while (head.size() < kMaxRequestHead) {
        if (head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos)
            return true;
        // Timeout, stop, peer close (recv 0) or a hard error all end with false.
        if (!Wait(fd, POLLIN, kRequestWaitMs))
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        head.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

bool ScriptedServer::SendBytes(int fd, const char* data, size_t length)
{
    // Loops until all length bytes are taken; on EAGAIN it waits without time limit for POLLOUT,
    // which only a stop request interrupts.
    while (length > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE to
        // the whole test process.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN && !Wait(fd, POLLOUT, -1))
                return false;
        } else {
            return false; // the client went away
        }
    }
    return true;
}

void ScriptedServer::StallUntilPeerCloses(int fd)
{
    char buffer[4096];
    // Discards whatever the peer sends and returns on end of stream, a hard error or a stop
    // request.
    while (Wait(fd, POLLIN, -1)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return;
    }
}

void ScriptedServer::Play(int fd, const Script& script)
{
    bool ok = true;
    if (script.readRequest) {
        std::string head;
        // The head is recorded even when reading failed, so Requests() shows the partial bytes and
        // keeps one entry per reading connection.
        ok = ReadHead(fd, head);
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(head));
    } else {
        // Let the request arrive so that closing meets it unread.
        Wait(fd, POLLIN, kRequestWaitMs);
    }

    bool reset = false;
    // Close, Reset and Stall set ok to false, so no step after them ever runs.
    for (const Step& step : script.steps) {
        if (!ok)
            break;
        switch (step.kind) {
        case Step::Kind::Send: {
            // With piece 0 the whole string goes in one piece; an empty string sends nothing.
            const size_t piece = step.piece == 0 ? step.bytes.size() : step.piece;
            for (size_t at = 0; ok && at < step.bytes.size(); at += piece) {
                if (at > 0 && step.pauseMs > 0)
                    ok = Sleep(step.pauseMs);
                const size_t n = std::min(piece, step.bytes.size() - at);
                ok = ok && SendBytes(fd, step.bytes.data() + at, n);
            }
            break;
        }
        case Step::Kind::SendPattern: {
            // For example, count 150000 with piece 0 sends chunks of 65536, 65536 and 18928 bytes.
            const size_t piece = step.piece == 0 ? kPatternChunk : std::min(step.piece, kPatternChunk);
            std::string chunk;
            for (std::uint64_t at = 0; ok && at < step.count; at += piece) {
                if (at > 0 && step.pauseMs > 0)
                    ok = Sleep(step.pauseMs);
                const auto n = static_cast<size_t>(std::min<std::uint64_t>(piece, step.count - at));
                chunk = PatternBytes(at, n);
                ok = ok && SendBytes(fd, chunk.data(), n);
            }
            break;
        }
        case Step::Kind::Repeat: {
            // Many copies per send, so that the stream comes at full speed.
            std::string block;
            // For example, 1000 bytes of input give a block of 66 copies, 66000 bytes, the first
            // multiple not below 65536.
            while (!step.bytes.empty() && block.size() < kPatternChunk)
                block += step.bytes;
            // Ends only when a send fails or a stop request interrupts a wait for buffer space.
            while (ok && !block.empty())
                ok = SendBytes(fd, block.data(), block.size());
            break;
        }
        case Step::Kind::Pause:
            ok = Sleep(step.pauseMs);
            break;
        case Step::Kind::Close:
            // Clearing ok ends the step loop; the orderly close itself happens below.
            ok = false;
            break;
        case Step::Kind::Reset:
            reset = true;
            ok = false;
            break;
        case Step::Kind::Stall:
            StallUntilPeerCloses(fd);
            ok = false;
            break;
        }
    }

    if (reset) {
        // SO_LINGER on with a timeout of 0 makes close send RST and drop any unsent data.
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
        ::shutdown(fd, SHUT_WR);
    }
    ::close(fd);
}

} // namespace zarn::test
