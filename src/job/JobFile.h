#pragma once
// The job file: line 1 the URL, line 2 the output path, each ended by a CR.
#include "compat/CString.h"

constexpr int kJobFileMaxBytes = 499;

class CFile;

// Reads at most the first 499 bytes; the text ends at the first NUL. file is
// left open and holds the job's exclusive lock: the caller keeps it until the
// run ends, so that a second run on the same job is refused. Throws
// CFileException* when the file cannot be opened, locked or read, or when a
// pipe's writer takes longer than waitMs in all.
CString ReadJobFile(const CString& path, CFile& file, int waitMs);
CString GetJobUrl(const CString& jobText);
CString GetJobOutputFile(const CString& jobText);
