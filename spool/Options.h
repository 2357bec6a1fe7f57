#pragma once

#include <string>
#include <vector>

// What the command line asks for.
struct SpoolOptions {
    std::string spool;
    unsigned parallel = 8;
    unsigned passes = 4;
    // Milliseconds before pass 2, 3, ...; the last one repeats.
    std::vector<long> pausesMs{10000, 60000, 300000};
    bool help = false;
};

// Fills options from argv, or returns false with a message for the user.
bool ParseOptions(int argc, char** argv, SpoolOptions& options, std::string& error);

extern const char* const kSpoolUsage;
