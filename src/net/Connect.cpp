#include "net/Connect.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "compat/InetError.h"

namespace zarn {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(DWORD code)
{
    throw InetError{code, {}};
}

// The attempts under way. Whatever is still here when the race ends, won or
// lost or left by an exception, is closed.
class Attempts {
public:
    explicit Attempts(size_t most) { m_polls.reserve(most); }
    ~Attempts()
    {
        for (const pollfd& p : m_polls)
            ::close(p.fd);
    }
    Attempts(const Attempts&) = delete;
    Attempts& operator=(const Attempts&) = delete;

    bool Empty() const { return m_polls.empty(); }
    pollfd* Polls() { return m_polls.data(); }
    nfds_t Count() const { return m_polls.size(); }
    short Events(size_t i) const { return m_polls[i].revents; }
    int Fd(size_t i) const { return m_polls[i].fd; }

    void Add(int fd) { m_polls.push_back(pollfd{fd, POLLOUT, 0}); } // never grows past the reserve
    // Hands the descriptor at i to the caller.
    int Take(size_t i)
    {
        const int fd = m_polls[i].fd;
        m_polls.erase(m_polls.begin() + static_cast<std::ptrdiff_t>(i));
        return fd;
    }
    void Drop(size_t i) { ::close(Take(i)); }

private:
    std::vector<pollfd> m_polls;
};

} // namespace

std::vector<const addrinfo*> RaceOrder(const addrinfo* list)
{
    std::vector<const addrinfo*> order;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next)
        order.push_back(ai);
    for (size_t i = 1; i < order.size(); ++i) {
        const int previous = order[i - 1]->ai_family;
        const auto other = std::find_if(order.begin() + static_cast<std::ptrdiff_t>(i), order.end(),
            [previous](const addrinfo* ai) { return ai->ai_family != previous; });
        if (other == order.end())
            break; // one family left: it keeps its order
        std::rotate(order.begin() + static_cast<std::ptrdiff_t>(i), other, other + 1);
    }
    return order;
}

int ConnectFirst(const addrinfo* list, int timeoutMs)
{
    const std::vector<const addrinfo*> order = RaceOrder(list);
    Attempts attempts(order.size());
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // The next attempt is due kAttemptDelayMs after the latest start, at once after a failure.
    auto nextStart = start;
    size_t next = 0;
    bool lastTimedOut = false; // the latest failure was the peer's silence
    // Out of descriptors: the next address waits until an attempt ends.
    bool starved = false;

    while (true) {
        if (attempts.Empty() && next == order.size())
            Fail(lastTimedOut ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CANNOT_CONNECT);
        const auto now = Clock::now();
        if (now >= deadline)
            Fail(ERROR_INTERNET_TIMEOUT);

        if (next < order.size() && !starved && (attempts.Empty() || now >= nextStart)) {
            const addrinfo& ai = *order[next];
            const int fd
                = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
            if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
                // A limit says nothing of the address. An attempt that ends
                // frees a descriptor for it; with none under way, none will.
                if (attempts.Empty())
                    Fail(ERROR_INTERNET_CANNOT_CONNECT);
                starved = true;
                continue;
            }
            ++next;
            if (fd < 0) {
                lastTimedOut = false;
                nextStart = now;
                continue;
            }
            if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0)
                return fd;
            // An interrupted non-blocking connect goes on in the background, as one in progress does.
            if (errno == EINPROGRESS || errno == EINTR) {
                attempts.Add(fd);
                nextStart = now + std::chrono::milliseconds(kAttemptDelayMs);
            } else {
                ::close(fd);
                lastTimedOut = false;
                nextStart = now;
            }
            continue;
        }

        const auto until = next < order.size() && !starved ? std::min(deadline, nextStart) : deadline;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int ready = ::poll(
            attempts.Polls(), attempts.Count(), static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX)));
        if (ready < 0 && errno != EINTR)
            Fail(ERROR_INTERNET_CANNOT_CONNECT);
        for (size_t i = attempts.Count(); ready > 0 && i-- > 0;) {
            if (attempts.Events(i) == 0)
                continue;
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(attempts.Fd(i), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            if (error == 0)
                return attempts.Take(i);
            attempts.Drop(i);
            lastTimedOut = error == ETIMEDOUT;
            nextStart = now;
            starved = false;
        }
    }
}

} // namespace zarn
