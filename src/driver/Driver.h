#pragma once
#include "util/Timeouts.h"

// The whole program: runs the one job named by the command line and gives the
// exit code, whatever escapes the job reported. version is what --version
// shows; timeouts bound every wait of the run.
int RunJob(int argc, char** argv, const char* version, const zarn::Timeouts& timeouts);
