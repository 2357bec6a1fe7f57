#pragma once
// The reports on standard error. Each writes its outcome's text
// (util/Outcomes.cpp) and gives the exit code that goes with it.
#include <initializer_list>
#include <string_view>

#include "compat/CFile.h"
#include "inet/InternetException.h"
#include "util/Outcomes.h"

int Report(zarn::Outcome outcome, std::initializer_list<std::string_view> args = {});

// "Error: (NUMBER) TEXT" and a newline; then, for a proxy that could not be
// reached, a note naming it.
int ReportInternetException(const CInternetException& e);
// "Error: (12004) ...": an exception that zarn has no handler of its own for,
// its own fault. Allocates nothing.
int ReportInternalError();
// waitMs: how long a read of the job file may wait for its writer.
int ReportUnreadableJobFile(const CString& path, const CFileException& e, int waitMs);
// Allocates nothing.
int ReportOutOfMemory();
