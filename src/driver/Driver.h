#pragma once

// Runs the one job named by the command line and gives the exit code.
int RunJob(int argc, char** argv);
