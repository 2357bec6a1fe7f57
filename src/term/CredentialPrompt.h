#pragma once
// The credential dialog's stand-in: a prompt on the controlling terminal.
#include <string>

#include "auth/Credentials.h"
#include "compat/WinTypes.h"

namespace zarn {

struct PromptRequest {
    std::string server;    // host[:port] that asked
    std::string realm;     // may be empty
    bool supported = true; // false: the reply offered no scheme we can answer
};

// Asks on /dev/tty for a user name and then a password (echo off), in turn
// with other runs on the same terminal (term/TerminalLock.h); what was typed
// before the prompt is discarded. Returns ERROR_INTERNET_FORCE_RETRY (12032)
// with creds filled when a user name was entered, ERROR_CANCELLED (1223) on
// end of input, an empty user name, an answer over 4000 bytes or holding a
// control byte, an interrupt, no terminal, an unsupported scheme (after
// saying so on the terminal), or no turn to be had (after saying why on
// standard error). noTerminal, when given, tells whether there was no terminal.
DWORD PromptForCredentials(const PromptRequest& request, Credentials& creds, bool* noTerminal = nullptr);

// The same on an already open terminal: inFd to read, outFd to write the
// prompts. Used by PromptForCredentials and by the tests on a pseudo-terminal.
DWORD PromptForCredentialsOn(int inFd, int outFd, const PromptRequest& request, Credentials& creds);

} // namespace zarn
