#pragma once

#include <set>
#include <string>
#include <vector>

// What the command line asks for.
struct SpoolOptions {
    std::string spool;
    unsigned parallel = 8;
    unsigned passes = 4;
    // Milliseconds before pass 2, 3, ...; the last one repeats.
    std::vector<long> pausesMs{10000, 60000, 300000};
    // Seconds a job may run before it is ended and left to retry; 0: no limit.
    unsigned timeLimit = 600;
    // HTTP statuses after which a job is run again later, or held for a
    // person; curl's --retry takes the same "try later" set.
    std::set<int> retryStatuses{408, 429, 500, 502, 503, 504};
    std::set<int> holdStatuses{401, 407};
    bool release = false;
    bool help = false;
};

// Fills options from argv, or returns false with a message for the user.
bool ParseOptions(int argc, char** argv, SpoolOptions& options, std::string& error);

extern const char* const kSpoolUsage;
