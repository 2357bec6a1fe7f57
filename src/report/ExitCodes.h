#pragma once

// How a run ended, as callers see it.
enum ExitCode : int {
    EXIT_JOB_DONE = 0,        // the job ran to its end, whatever the HTTP status
    EXIT_JOB_REFUSED = 1,     // usage, initialisation, a URL that is not http, refused credentials
    EXIT_INTERNET_FAILED = 2, // the network or the server failed
    EXIT_LOCAL_FAILED = 3,    // a local file or resource failed, never the network
    EXIT_JOB_BUSY = 4,        // the job belongs to another run; nothing was done
};
