/*
 * Opens a TCP socket in one of three states for tests: bound but never listening (Refused),
 * listening with a backlog of 16 (Live), or listening with a backlog of 0 and an accept queue
 * already filled by its own connections (Dead). The constructor binds, reads back the bound
 * address so that Port reports what the kernel chose, and sets up listening and fillers. Close
 * releases the fillers and the listener; both the destructor and the constructor's failure path
 * use it.
 */
#include "support/Endpoints.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zarn::test {

namespace {

// A listener's tcp_info holds the length of its accept queue and the limit.
bool AcceptQueueFull(int listener)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    // With a backlog of 0, one queued connection makes the queue length 1 against a limit of 0, so
    // the queue counts as full.
    return ::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) == 0
        && info.tcpi_unacked > info.tcpi_sacked;
}

} // namespace

Endpoint::Endpoint(EndpointState state, const std::string& address, std::uint16_t port)
{
    const bool v6 = address.find(':') != std::string::npos;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&m_address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        m_length = sizeof *a;
        if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1)
            throw std::invalid_argument("not an IPv6 address: " + address);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&m_address);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        m_length = sizeof *a;
        if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1)
            throw std::invalid_argument("not an IPv4 address: " + address);
    }
    const int family = m_address.ss_family;
    try {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // getsockname overwrites m_address, so a requested port 0 becomes the real port.
        socklen_t length = m_length;
        if (m_fd < 0 || ::bind(m_fd, Address(), m_length) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot bind " + address);
        // Refused stops here: the socket is bound but never listens.
        if (state == EndpointState::Refused)
            return;
        if (::listen(m_fd, state == EndpointState::Dead ? 0 : 16) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot listen on " + address);
        if (state == EndpointState::Live)
            return;
        // With a backlog of 0 one waiting connection fills the queue; the
        // handshake's last step may land a moment after connect returns.
        for (int filler = 0; filler < 3 && !AcceptQueueFull(m_fd); ++filler) {
            const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                throw std::system_error(errno, std::generic_category(), "socket");
            // Stored before connect, so a throw below still closes it through Close.
            m_fillers.push_back(fd);
            if (::connect(fd, Address(), m_length) != 0 && errno != EINPROGRESS)
                throw std::system_error(errno, std::generic_category(), "cannot connect to " + address);
            // Waits up to 2 s for the handshake to finish, then up to about 1 s more for the
            // listener to count it.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 2000);
            for (int waited = 0; waited < 1000 && !AcceptQueueFull(m_fd); waited += 10)
                ::poll(nullptr, 0, 10);
        }
        // Three fillers at most; a queue still not full is an error rather than a Dead endpoint
        // that accepts.
        if (!AcceptQueueFull(m_fd))
            throw std::runtime_error("cannot fill the accept queue of " + address);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the fillers and listener are
        // closed here.
        Close();
        throw;
    }
}

Endpoint::~Endpoint()
{
    Close();
}

void Endpoint::Close()
{
    for (const int fd : m_fillers)
        ::close(fd);
    m_fillers.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    // With m_fd at -1, a second Close closes nothing more.
    m_fd = -1;
}

void Endpoint::StopListening()
{
    // On Linux a listener shut down for reading closes its port.
    if (::shutdown(m_fd, SHUT_RD) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot stop listening");
}

std::uint16_t Endpoint::Port() const
{
    if (m_address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&m_address)->sin_port);
}

} // namespace zarn::test
