#include "job/JobFile.h"

#include <cstring>

#include "compat/CFile.h"

CString ReadJobFile(const CString& path, CFile& file, int waitMs)
{
    CFileException* error = new CFileException;
    if (!file.Open(path, CFile::modeRead | CFile::shareExclusive, error))
        throw error;
    error->Delete();
    file.SetReadWait(waitMs);

    char buffer[kJobFileMaxBytes + 1];
    UINT read = file.Read(buffer, kJobFileMaxBytes);
    buffer[read] = '\0';
    return CString(buffer, static_cast<int>(std::strlen(buffer)));
}

CString GetJobUrl(const CString& jobText)
{
    int cr = jobText.Find('\r');
    if (cr < 0)
        return CString();
    return jobText.Left(cr);
}

JobLineFault FindJobLineFault(const CString& jobText, int line)
{
    const int length = jobText.GetLength();
    const int cr = jobText.Find('\r');
    const int tail = cr + 2; // where line 2 starts
    // Both lines ended by a CR: a line feed inside one is part of its value.
    if (cr >= 0 && tail < length && jobText.Find('\r', tail) >= 0)
        return JobLineFault::None;
    if (line == 2 && cr < 0)
        return JobLineFault::None; // no line 2: line 1 is at fault
    const int start = line == 1 ? 0 : tail;
    const int end = line == 1 ? cr : -1;
    const int lf = start < length ? jobText.Find('\n', start) : -1;
    if (lf >= 0 && (end < 0 || lf < end))
        return JobLineFault::LineFeedOnly;
    if (end < 0 && length == kJobFileMaxBytes)
        return JobLineFault::CutAtLimit;
    return JobLineFault::None;
}

CString GetJobOutputFile(const CString& jobText)
{
    int cr = jobText.Find('\r');
    if (cr < 0)
        return CString();
    // The byte after the CR is skipped whatever it is: normally the LF of CR LF.
    CString tail = jobText.Mid(cr + 2);
    int end = tail.Find('\r');
    if (end < 0)
        return CString();
    return tail.Left(end);
}
