#include "platform/AfxWinInit.h"

#include <csignal>

void PrepareProcess()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

BOOL AfxWinInit()
{
    PrepareProcess();
    return TRUE;
}
