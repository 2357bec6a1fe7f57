#include "report/Reports.h"

#include "report/Console.h"

void ReportInternetException(const CInternetException& e)
{
    char text[1024];
    e.GetErrorMessage(text, sizeof text);
    ConsoleErr() << "Error: (" << static_cast<unsigned long>(e.m_dwError) << ") " << text << endl;
}

void ReportUnreadableJobFile(const CString& path, const CFileException& e)
{
    char reason[1024] = "it is in use by another run";
    if (e.m_cause != CFileException::lockViolation)
        e.GetErrorMessage(reason, sizeof reason);
    ConsoleErr() << "Error: cannot read job file '" << path << "': " << reason << endl;
}

void ReportOutOfMemory()
{
    ConsoleErr() << "Error: out of memory" << endl;
}
