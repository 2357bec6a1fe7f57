#pragma once
#include "compat/WinTypes.h"

// Makes the process safe for console work before anything is written: the
// standard streams are open (on /dev/null where the caller closed them), and
// a closed pipe or a peer that goes away shows as a failed write, not a
// silent death by SIGPIPE.
void PrepareProcess();

// Whether standard error was a terminal when PrepareProcess looked.
bool StandardErrorIsTerminal();

// Initialises the class library's stand-ins. Non-zero means success.
// PrepareProcess must have run first.
BOOL AfxWinInit();
