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

// Why line 1 or 2 of the job text does not count as the writer meant it,
// while line 2 has no CR of its own: it ends in a line feed without a CR, or
// no CR ends it within the 499 bytes that count. None otherwise: when both
// lines end in a CR, a line feed inside one is part of its value.
enum class JobLineFault { None, LineFeedOnly, CutAtLimit };
JobLineFault FindJobLineFault(const CString& jobText, int line);
