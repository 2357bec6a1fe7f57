#pragma once
// The turn at a terminal's prompt, so that runs prompting on one terminal at
// once (xargs -P from a shell, or after su on the same terminal) take turns:
// each prompt is asked and answered whole, and no answer goes to another host.
//
// The lock is a POSIX record lock (fcntl) on the terminal's own device, which
// only those who hold the terminal can reach: a standard stream on it, else
// the device node opened anew. Not flock: runs started from one shell share
// the open file of their standard streams, and flock would grant it to all of
// them at once; a record lock belongs to the process (and ends should it
// close any descriptor of the device, which nothing does while it prompts).
// A run that can reach the device in neither way does not prompt.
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

    // "no standard stream open for writing is the terminal, and opening
    // /dev/pts/3 failed: Permission denied" and the like.
    const std::string& Problem() const { return m_problem; }

private:
    int m_ttyFd;
    int m_fd = -1;         // where the lock is taken
    bool m_opened = false; // m_fd is ours to close
    std::string m_problem;
};

} // namespace zarn
