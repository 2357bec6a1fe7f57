#pragma once
// The turn at a terminal's prompt, so that runs prompting on one terminal at
// once (xargs -P from a shell, or after su on the same terminal) take turns:
// each prompt is asked and answered whole, and no answer goes to another host.
//
// The lock is a file in a folder every user may create in and the sticky bit
// keeps others from replacing ("/run/lock", else "/tmp"), named by the
// terminal's device number, so that every user of the terminal takes the same
// lock, the terminal's owner or not. It is opened without following a link
// and checked to be a plain file of one name before it is used; a run that
// cannot use it does not prompt. Only where neither folder fits does the
// terminal's own device serve, for the users who may open it.
#include <csignal>
#include <string>

namespace zarn {

class TerminalLock {
public:
    explicit TerminalLock(int ttyFd);
    ~TerminalLock();
    TerminalLock(const TerminalLock&) = delete;
    TerminalLock& operator=(const TerminalLock&) = delete;

    enum class Result {
        Held,        // this run's turn; also where ttyFd is no terminal
        Interrupted, // stop became non-zero while waiting
        Unavailable, // no lock to be had: Problem() says why
    };

    // Waits as long as another prompt holds the terminal, with waitMask in
    // force so that the signals it lets through end the wait.
    Result Acquire(const sigset_t& waitMask, const volatile sig_atomic_t& stop);

    // "/run/lock/zarn-tty-136-3.lock: Permission denied" and the like.
    const std::string& Problem() const { return m_problem; }

private:
    int m_ttyFd;
    int m_fd = -1;
    std::string m_problem;
};

// The lock file's path for a terminal device, or empty when no folder fits.
std::string TerminalLockPath(unsigned major, unsigned minor);

} // namespace zarn
