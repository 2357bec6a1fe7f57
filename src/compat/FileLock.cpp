#include "compat/FileLock.h"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

namespace zarn {

int LockExclusive(int fd, const char* path)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? kLockedByOther : errno;
    struct stat held { };
    struct stat named { };
    if (::fstat(fd, &held) != 0)
        return errno;
    if (held.st_nlink == 0)
        return ENOENT;
    if (::stat(path, &named) != 0)
        return errno;
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return ENOENT;
    return 0;
}

} // namespace zarn
