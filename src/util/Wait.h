#pragma once
// Bounded waits on a descriptor, shared by the sockets and the job file.

namespace zarn {

// Waits for events on fd for at most ms, across signals. False on timeout;
// errors and hang-ups count as ready and show in the call that follows.
bool WaitFor(int fd, short events, int ms);

} // namespace zarn
