/*
 * Thin wrappers over write and open: WriteAll retries interrupted and short writes until all bytes
 * are out.
 */
#include "util/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zarn {

int WriteAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // A write that returns 0 would make this loop spin forever, so it ends with EIO.
        if (n == 0)
            return EIO;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

int OpenToRead(const char* path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

} // namespace zarn
