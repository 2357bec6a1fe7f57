#pragma once
// The driver's reports on standard error.
#include "inet/InternetException.h"
#include "compat/CFile.h"

// "Error: (NUMBER) TEXT" and a newline.
void ReportInternetException(const CInternetException& e);
void ReportUnreadableJobFile(const CString& path, const CFileException& e);
void ReportOutOfMemory();
