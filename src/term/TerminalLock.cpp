#include "term/TerminalLock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string_view>

#include "util/Descriptor.h"

namespace zarn {

namespace {

// Unix 98 pseudo-terminals (/dev/pts/N): majors 136 to 143, 256 numbers each.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// Never through a link; a FIFO put there must not hold the run up at open;
// reading is all a lock needs, so a file made by any user of the terminal will do.
constexpr int kLockOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kLockMode = 0644;
// A file another user made a moment ago may not be open to us yet.
constexpr int kOpenAttempts = 5;

// Root's, open to all, sticky: any user may make a file there, and none may
// remove or rename another's.
bool IsSharedStickyFolder(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0
        && (st.st_mode & S_IWOTH) != 0;
}

std::string Failure(const std::string& path, int error)
{
    return path + ": " + (error == ELOOP ? "is a symbolic link" : std::strerror(error));
}

int OpenLockFile(const std::string& path, std::string& problem)
{
    int fd = -1;
    for (int attempt = 1;; ++attempt) {
        fd = open(path.c_str(), kLockOpenFlags);
        if (fd < 0 && errno == ENOENT) {
            // O_EXCL: a name that turns up meanwhile is opened as above, as it is.
            fd = open(path.c_str(), kLockOpenFlags | O_CREAT | O_EXCL, kLockMode);
            // Whatever the umask: every user of the terminal must open it.
            if (fd >= 0)
                fchmod(fd, kLockMode);
        }
        if (fd >= 0)
            break;
        const int error = errno;
        if ((error != EEXIST && error != EACCES) || attempt == kOpenAttempts) {
            problem = Failure(path, error);
            return -1;
        }
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // A hard link to some other file would lock that file for its users.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        problem = path + ": not a regular file with one name";
        return -1;
    }
    return fd;
}

// The terminal's own device node. Not /dev/tty: that is one inode for every
// terminal, and runs on other terminals must not wait. -1 when it cannot be
// found or opened (a terminal of another user).
int OpenTerminalDevice(dev_t rdev)
{
    std::string path;
    if (major(rdev) >= kPtySlaveMajorFirst && major(rdev) <= kPtySlaveMajorLast) {
        path = "/dev/pts/" + std::to_string((major(rdev) - kPtySlaveMajorFirst) * 256 + minor(rdev));
    } else {
        // Consoles and serial lines: the device's name as the kernel gives it.
        const std::string uevent
            = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/uevent";
        const int fd = open(uevent.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        char text[512];
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        const std::string_view lines(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        const std::size_t at = lines.find("DEVNAME=");
        if (at == std::string_view::npos)
            return -1;
        const std::string_view name = lines.substr(at + 8, lines.find('\n', at) - at - 8);
        if (name.empty() || name.find("..") != std::string_view::npos)
            return -1;
        path = "/dev/" + std::string(name);
    }
    const int fd = OpenToRead(path.c_str());
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != rdev)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string TerminalLockPath(unsigned major, unsigned minor)
{
    // Chosen the same way by every user, so that all take one lock.
    for (const char* folder : {"/run/lock", "/tmp"})
        if (IsSharedStickyFolder(folder))
            return std::string(folder) + "/zarn-tty-" + std::to_string(major) + "-" + std::to_string(minor)
                + ".lock";
    return {};
}

TerminalLock::TerminalLock(int ttyFd)
    : m_ttyFd(ttyFd)
{
}

TerminalLock::~TerminalLock()
{
    if (m_fd >= 0)
        close(m_fd); // frees the lock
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
        const std::string path = TerminalLockPath(major(rdev), minor(rdev));
        // Only where no folder for the file exists, a state only root can
        // change, does the device serve, for those who may open it; those who
        // may not can exclude no one and must not ask. A file that cannot be
        // used is never passed over for the device: whoever put a link or a
        // private file at its name can take it away while this run prompts on
        // the device, and the next run would prompt on the file at once.
        if (path.empty()) {
            m_problem = "neither /run/lock nor /tmp is a sticky folder open to all";
            m_fd = OpenTerminalDevice(rdev);
        } else {
            m_fd = OpenLockFile(path, m_problem);
        }
        if (m_fd < 0)
            return Result::Unavailable;
    }
    for (;;) {
        if (stop != 0)
            return Result::Interrupted;
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return Result::Held;
        if (errno != EWOULDBLOCK) {
            m_problem = std::string("cannot lock: ") + std::strerror(errno);
            return Result::Unavailable;
        }
        // A blocking flock could miss a signal that comes just before it;
        // short sleeps in ppoll cannot.
        const timespec pause{0, 50 * 1000 * 1000};
        ppoll(nullptr, 0, &pause, &waitMask);
    }
}

} // namespace zarn
