#include "term/TerminalLock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string_view>

namespace zarn {

namespace {

// Unix 98 pseudo-terminals (/dev/pts/N): majors 136 to 143, 256 numbers each.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// The terminal's device node, opened anew: /dev/pts/N, or the name the kernel
// gives a console or serial line. For writing, which a record lock that
// excludes others needs; without the terminal's side effects. -1 with
// problem set when it cannot be found or opened (a terminal of another user).
int OpenTerminalDevice(dev_t rdev, std::string& problem)
{
    std::string path;
    if (major(rdev) >= kPtySlaveMajorFirst && major(rdev) <= kPtySlaveMajorLast) {
        path = "/dev/pts/" + std::to_string((major(rdev) - kPtySlaveMajorFirst) * 256 + minor(rdev));
    } else {
        const std::string uevent
            = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/uevent";
        const int fd = open(uevent.c_str(), O_RDONLY | O_CLOEXEC);
        char text[512];
        const ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
        if (fd >= 0)
            close(fd);
        const std::string_view lines(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        const std::size_t at = lines.find("DEVNAME=");
        const std::string_view name = at == std::string_view::npos
            ? std::string_view()
            : lines.substr(at + 8, lines.find('\n', at) - at - 8);
        if (name.empty() || name.find("..") != std::string_view::npos) {
            problem = "the terminal's device " + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev))
                + " has no known name";
            return -1;
        }
        path = "/dev/" + std::string(name);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = "opening " + path + " failed: " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != rdev) {
        close(fd);
        problem = path + ": not the terminal's device";
        return -1;
    }
    return fd;
}

// A standard stream open for writing on the terminal itself. /dev/tty never
// counts: its device number is its own (5:0), and its one inode is every
// terminal's, so runs on other terminals would wait.
int StandardStreamOn(dev_t rdev)
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)
            && st.st_rdev == rdev)
            return fd;
    }
    return -1;
}

} // namespace

TerminalLock::TerminalLock(int ttyFd)
    : m_ttyFd(ttyFd)
{
}

TerminalLock::~TerminalLock()
{
    if (m_opened)
        close(m_fd); // frees the lock
    else if (m_fd >= 0) {
        // The stream stays open: the lock alone is given back.
        struct flock whole{};
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        fcntl(m_fd, F_SETLK, &whole);
    }
}

TerminalLock::Result TerminalLock::Acquire(const sigset_t& waitMask, const volatile sig_atomic_t& stop)
{
    if (m_fd < 0) {
        // Answers read from a pipe or a file: nothing is shared with anyone.
        if (!isatty(m_ttyFd))
            return Result::Held;
        unsigned int dev = 0;
        if (ioctl(m_ttyFd, TIOCGDEV, &dev) != 0) {
            m_problem = std::string("the terminal's device is unknown: ") + std::strerror(errno);
            return Result::Unavailable;
        }
        const dev_t rdev = static_cast<dev_t>(dev); // the kernel's encoding, as in st_rdev
        // Strangers cannot reach the device, so none of them can hold a run
        // up; those after su still have the caller's standard streams.
        m_fd = StandardStreamOn(rdev);
        if (m_fd < 0) {
            std::string why;
            m_fd = OpenTerminalDevice(rdev, why);
            if (m_fd < 0) {
                m_problem = "no standard stream open for writing is the terminal, and " + why;
                return Result::Unavailable;
            }
            m_opened = true;
        }
    }
    for (;;) {
        if (stop != 0)
            return Result::Interrupted;
        struct flock whole{};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET; // from 0 to the end: the whole device
        if (fcntl(m_fd, F_SETLK, &whole) == 0)
            return Result::Held;
        if (errno != EACCES && errno != EAGAIN) {
            m_problem = std::string("cannot lock: ") + std::strerror(errno);
            return Result::Unavailable;
        }
        // A blocking lock could miss a signal that comes just before it;
        // short sleeps in ppoll cannot.
        const timespec pause{0, 50 * 1000 * 1000};
        ppoll(nullptr, 0, &pause, &waitMask);
    }
}

} // namespace zarn
