#include "util/Wait.h"

#include <cerrno>
#include <chrono>
#include <poll.h>

namespace zarn {

bool WaitFor(int fd, short events, int ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    while (true) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
        if (r > 0)
            return true; // errors and hang-ups show up in the call that follows
        if (r == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

} // namespace zarn
