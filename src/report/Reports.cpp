#include "report/Reports.h"

#include "compat/ErrorText.h"
#include "report/Console.h"
#include "util/ShownText.h"
#include "util/Wait.h"

namespace {

void ReportInternetError(DWORD code, const char* text)
{
    ConsoleErr() << "Error: (" << static_cast<unsigned long>(code) << ") " << text << endl;
}

} // namespace

void ReportInternetException(const CInternetException& e)
{
    char text[1024];
    e.GetErrorMessage(text, sizeof text);
    ReportInternetError(e.m_dwError, text);
}

void ReportInternalError()
{
    ReportInternetError(ERROR_INTERNET_INTERNAL_ERROR, zarn::InetErrorText(ERROR_INTERNET_INTERNAL_ERROR));
}

void ReportUnreadableJobFile(const CString& path, const CFileException& e)
{
    ConsoleErr() << "Error: cannot read job file '" << zarn::ShownText(path.View()) << "': ";
    if (e.m_cause == CFileException::lockViolation) {
        ConsoleErr() << "it is in use by another run" << endl;
    } else if (e.m_cause == CFileException::timedOut) {
        const unsigned seconds = static_cast<unsigned>(zarn::kDefaultTimeoutMs / 1000);
        ConsoleErr() << "it did not end within " << seconds << (seconds == 1 ? " second" : " seconds")
                     << endl;
    } else {
        char reason[1024];
        e.GetErrorMessage(reason, sizeof reason);
        ConsoleErr() << reason << endl;
    }
}

void ReportOutOfMemory()
{
    ConsoleErr() << "Error: out of memory" << endl;
}
