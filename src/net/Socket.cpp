/*
 * TcpConnection owns one socket descriptor and the timeouts given to Connect. Connect closes any
 * earlier socket, resolves the host, races its addresses through ConnectFirst and turns off
 * Nagle's delay. SendAll and ReceiveSome retry after EINTR, and when a call would block they wait
 * with WaitFor up to the stored send or receive timeout. They report every failure as an
 * InetError.
 */
#include "net/Socket.h"

#include <cerrno>
#include <memory>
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
#include "net/Lookup.h"
#include "util/Wait.h"

namespace zarn {

namespace {

[[noreturn]] void Fail(DWORD code)
{
    throw InetError{code, {}};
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
        // Resetting to -1 lets Close run twice, here and in the destructor, without closing a
        // reused descriptor.
        m_fd = -1;
    }
}

void TcpConnection::Connect(const std::string& host, INTERNET_PORT port, const Timeouts& timeouts)
{
    Close();
    // Stored before the lookup, because SendAll and ReceiveSome read sendMs and receiveMs from it.
    m_timeouts = timeouts;

    // The list is freed even when ConnectFirst throws.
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
        // With MSG_NOSIGNAL a peer that has gone gives an error here instead of SIGPIPE.
        const ssize_t n = ::send(m_fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The bound holds for each wait, not for the whole send.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(m_fd, POLLOUT, m_timeouts.sendMs))
                Fail(ERROR_INTERNET_TIMEOUT);
            continue;
        }
        // A zero return or any other errno counts as a reset.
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
        // The caller picks the code a reset throws.
        Fail(resetCode);
    }
}

} // namespace zarn
