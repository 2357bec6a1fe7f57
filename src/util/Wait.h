#pragma once
// Bounded waits on a descriptor, shared by the sockets, the TLS stream and
// the job file.
#include <chrono>

namespace zarn {

using WaitClock = std::chrono::steady_clock;

// Waits for events on fd until deadline, across signals. False on timeout;
// errors and hang-ups count as ready and show in the call that follows.
bool WaitUntil(int fd, short events, WaitClock::time_point deadline);

// The same for at most ms from now.
bool WaitFor(int fd, short events, int ms);

} // namespace zarn
