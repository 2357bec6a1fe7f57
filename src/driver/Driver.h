#pragma once

// Runs the one job named by the command line and gives the exit code;
// version is what --version shows.
int RunJob(int argc, char** argv, const char* version);
