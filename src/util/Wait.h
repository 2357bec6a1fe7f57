#pragma once
// Bounded waits on a descriptor, shared by the sockets and the job file.

namespace zarn {

// Every wait's default in milliseconds: 60 seconds, lowered by a test build
// to reach the stall paths in seconds, not minutes.
extern const int kDefaultTimeoutMs;

// Waits for events on fd for at most ms, across signals. False on timeout;
// errors and hang-ups count as ready and show in the call that follows.
bool WaitFor(int fd, short events, int ms);

} // namespace zarn
