#pragma once
// Waiting for a process the test forked, bounded like every other wait.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace zarn::test {

// The child's wait status; a child that overstays is killed and -1 is given.
inline int WaitChild(pid_t pid, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(10 * 1000);
    }
    return status;
}

} // namespace zarn::test
