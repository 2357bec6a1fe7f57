#pragma once

// True when the first argument asks for the usage text: exactly "--help" or
// "-h". Any other argument (but "--version"), and any later one, names a job
// file.
bool IsHelpRequest(int argc, char** argv);

// True when the first argument is exactly "--version".
bool IsVersionRequest(int argc, char** argv);

// The banner line and the usage text, all on standard output.
void PrintHelp();

// The banner line and the program's version, on standard output.
void PrintVersion(const char* version);
