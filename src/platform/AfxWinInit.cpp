#include "platform/AfxWinInit.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void PrepareProcess()
{
    // A caller may start us with standard streams closed. A file or socket
    // opened later must never take descriptor 1 or 2 and receive console text.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int nul = ::open("/dev/null", O_RDWR);
        if (nul >= 0 && nul != fd) {
            ::dup2(nul, fd);
            ::close(nul);
        }
    }

    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

BOOL AfxWinInit()
{
    PrepareProcess();
    return TRUE;
}
