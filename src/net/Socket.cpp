#include "net/Socket.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "compat/InetError.h"
#include "net/Connect.h"
#include "util/Wait.h"

namespace zarn {

namespace {

[[noreturn]] void Fail(DWORD code)
{
    throw InetError{code, {}};
}

// A lookup that may outlive our wait: the resolver works in the background.
struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
};

// Resolves host. A literal address needs no lookup; a name is looked up in
// the background, so that the wait for the resolver is bounded like every
// other network wait. Throws InetError 12007 or, when the time runs out, 12002.
addrinfo* Resolve(const std::string& host, const std::string& service, int timeoutMs)
{
    if (host.empty())
        Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* list = nullptr;
    const int literal = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (literal == 0 && list != nullptr)
        return list;
    if (literal == EAI_MEMORY)
        throw std::bad_alloc(); // not a name that failed to resolve

    auto* lookup = new Lookup{host, service, hints, {}};
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* requests[1] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
        delete lookup;
        Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        const auto left
            = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        ::gai_suspend(requests, 1, &wait);
    }

    const int error = ::gai_error(&lookup->request);
    if (error == EAI_MEMORY) {
        delete lookup;
        throw std::bad_alloc();
    }
    if (error == EAI_INPROGRESS) {
        // Left to the resolver when it cannot be cancelled: it still writes into it.
        if (::gai_cancel(&lookup->request) == EAI_CANCELED)
            delete lookup;
        Fail(ERROR_INTERNET_TIMEOUT);
    }
    list = lookup->request.ar_result;
    delete lookup;
    if (error != 0 || list == nullptr) {
        if (list != nullptr)
            ::freeaddrinfo(list);
        Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
    }
    return list;
}

} // namespace

TcpConnection::~TcpConnection()
{
    Close();
}

void TcpConnection::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void TcpConnection::Connect(const std::string& host, INTERNET_PORT port, const Timeouts& timeouts)
{
    Close();
    m_timeouts = timeouts;

    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(
        Resolve(host, std::to_string(port), timeouts.connectMs), ::freeaddrinfo);
    m_fd = ConnectFirst(list.get(), timeouts.connectMs);
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TcpConnection::SendAll(const char* data, size_t length)
{
    if (m_fd < 0)
        Fail(ERROR_INVALID_HANDLE);
    while (length > 0) {
        const ssize_t n = ::send(m_fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(m_fd, POLLOUT, m_timeouts.sendMs))
                Fail(ERROR_INTERNET_TIMEOUT);
            continue;
        }
        Fail(ERROR_INTERNET_CONNECTION_RESET);
    }
}

size_t TcpConnection::ReceiveSome(char* buffer, size_t length, DWORD resetCode)
{
    if (m_fd < 0)
        Fail(ERROR_INVALID_HANDLE);
    if (length == 0)
        return 0;
    // Try first: while data streams in, the wait would only cost a system call.
    while (true) {
        const ssize_t n = ::recv(m_fd, buffer, length, 0);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(m_fd, POLLIN, m_timeouts.receiveMs))
                Fail(ERROR_INTERNET_TIMEOUT);
            continue;
        }
        Fail(resetCode);
    }
}

} // namespace zarn
