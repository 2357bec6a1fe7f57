/*
 * Bounded poll waits on one descriptor. WaitFor turns a millisecond count into a deadline for
 * WaitUntil, which works out the time left again after each EINTR.
 */
#include "util/Wait.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace zarn {

bool WaitUntil(int fd, short events, WaitClock::time_point deadline)
{
    while (true) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaitClock::now()).count();
        pollfd p{fd, events, 0};
        // A deadline already past polls once with 0, and the cap keeps the millisecond count
        // within an int.
        const int r = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r > 0)
            return true; // errors and hang-ups show up in the call that follows
        if (r == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

bool WaitFor(int fd, short events, int ms)
{
    return WaitUntil(fd, events, WaitClock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms));
}

} // namespace zarn
