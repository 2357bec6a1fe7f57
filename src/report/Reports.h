#pragma once
// The driver's reports on standard error.
#include "inet/InternetException.h"
#include "compat/CFile.h"

// "Error: (NUMBER) TEXT" and a newline.
void ReportInternetException(const CInternetException& e);
// "Error: (12004) ...": an exception that zarn has no handler of its own for,
// its own fault. Allocates nothing.
void ReportInternalError();
void ReportUnreadableJobFile(const CString& path, const CFileException& e);
void ReportOutOfMemory();
