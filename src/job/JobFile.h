#pragma once
// The job file: line 1 the URL, line 2 the output path, each ended by a CR.
#include "platform/CString.h"

constexpr int kJobFileMaxBytes = 499;

// Reads at most the first 499 bytes; the text ends at the first NUL.
// Throws CFileException* when the file cannot be opened or read.
CString ReadJobFile(const CString& path);
CString GetJobUrl(const CString& jobText);
CString GetJobOutputFile(const CString& jobText);
