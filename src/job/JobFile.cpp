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
