#include "compat/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

int TryLock(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    return errno == EWOULDBLOCK ? kLockedByOther : errno;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// NFS grants an exclusive lock only to a descriptor open for writing. Such a
// descriptor is opened only when needed: its close tells watchers (inotify's
// IN_CLOSE_WRITE, a systemd path unit) that the job file was written, which
// would set a spooler running the job again.
int LockThroughWritableOpen(int& fd, const char* path)
{
    const int writable = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (writable < 0)
        return EBADF;
    struct stat held { };
    struct stat opened { };
    if (::fstat(fd, &held) != 0 || ::fstat(writable, &opened) != 0 || !SameFile(held, opened)) {
        // Another file under the name by now: the check after the lock tells.
        ::close(writable);
        return EBADF;
    }
    ::close(fd);
    fd = writable;
    return TryLock(fd);
}

bool CannotLock(int err)
{
    return err == ENOLCK || err == ENOSYS || err == EOPNOTSUPP || err == EBADF;
}

} // namespace

int LockExclusive(int& fd, const char* path)
{
    int err = TryLock(fd);
    if (err == EBADF)
        err = LockThroughWritableOpen(fd, path);
    if (err == kLockedByOther)
        return kLockedByOther;
    // Refusing every job where the file system cannot lock would stop all
    // work there; without the lock the job still runs, only unguarded.
    if (err != 0 && !CannotLock(err))
        return err;
    struct stat held { };
    struct stat named { };
    if (::fstat(fd, &held) != 0)
        return errno;
    if (held.st_nlink == 0)
        return ENOENT;
    if (::stat(path, &named) != 0)
        return errno;
    if (!SameFile(named, held))
        return ENOENT;
    return 0;
}

int RemoveIfSameFile(int fd, const char* path)
{
    // The name is looked up twice in one folder held open, so that a folder
    // renamed in between cannot turn the second look to another place.
    const char* slash = std::strrchr(path, '/');
    const std::string folder = slash == nullptr ? std::string(".")
                                                : std::string(path, slash == path ? 1 : slash - path);
    const char* name = slash == nullptr ? path : slash + 1;
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    struct stat held { };
    struct stat named { };
    int result = 0;
    if (::fstat(fd, &held) != 0 || ::fstatat(dir, name, &named, 0) != 0)
        result = errno;
    else if (!SameFile(held, named))
        result = kNamesAnotherFile;
    // What remains: a file renamed onto the name between the look and the
    // removal is removed in place of ours. No POSIX call removes a name only
    // while it names a given file; the window is these two system calls.
    else if (::unlinkat(dir, name, 0) != 0)
        result = errno;
    ::close(dir);
    return result;
}

} // namespace zarn
