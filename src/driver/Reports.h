#pragma once
// The driver's reports on standard error.
#include "fetch/InternetException.h"
#include "platform/CFile.h"

// "Error: (NUMBER) TEXT" and a newline.
void ReportInternetException(const CInternetException& e);
void ReportUnreadableJobFile(const CString& path, const CFileException& e);
void ReportOutOfMemory();
