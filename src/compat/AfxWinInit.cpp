#include "compat/AfxWinInit.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool g_stderrIsTerminal = false;

// Open, or closed (EBADF). For standard error the same probe tells whether it
// is a terminal, so that knowing it costs a run no system call of its own.
bool IsOpen(int fd)
{
    if (fd != STDERR_FILENO)
        return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
    termios modes;
    g_stderrIsTerminal = ::tcgetattr(fd, &modes) == 0;
    return g_stderrIsTerminal || errno != EBADF;
}

} // namespace

bool StandardErrorIsTerminal()
{
    return g_stderrIsTerminal;
}

void PrepareProcess()
{
    // A caller may start us with standard streams closed. A file or socket
    // opened later must never take descriptor 1 or 2 and receive console text.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (IsOpen(fd))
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
    // The process was made ready by main, before the banner was written;
    // nothing else needs initialising.
    return TRUE;
}
