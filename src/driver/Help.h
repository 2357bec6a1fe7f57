#pragma once

// True when the first argument asks for the usage text: exactly "--help" or
// "-h". Any other argument, and any later one, names a job file.
bool IsHelpRequest(int argc, char** argv);

// The banner line and the usage text, all on standard output.
void PrintHelp();
