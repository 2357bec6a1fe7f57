#include "driver/Driver.h"

#include <cxxabi.h>
#include <exception>
#include <new>
#include <typeinfo>
#include <unistd.h>

#include "driver/Banner.h"
#include "report/Console.h"
#include "driver/Help.h"
#include "report/Reports.h"
#include "report/ZarnException.h"
#include "fetch/DownloadStage.h"
#include "fetch/RequestStage.h"
#include "fetch/Resume.h"
#include "job/JobFile.h"
#include "job/JobStrings.h"
#include "compat/AfxWinInit.h"
#include "compat/CFile.h"
#include "url/Url.h"
#include "util/ShownText.h"

namespace {

// With memory exhausted even the exception that says so may not be
// allocated, and the run would abort: give it the same report and exit code,
// without allocating. Any other exception that gets here (one thrown through
// a function that may not throw) is zarn's own fault.
[[noreturn]] void OnTerminate()
{
    // Only its type: rethrowing it to look closer would allocate.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr || *type == typeid(std::bad_alloc) || *type == typeid(std::bad_array_new_length)) {
        ::_exit(ReportOutOfMemory());
    }
    ::_exit(ReportInternalError());
}

// The exception scope: whatever ends the fetch becomes a report and an exit
// code, then the objects it made are released, request before connection.
int RunFetch(CInternetSession& session, CFile& jobFile)
{
    int exitCode = EXIT_JOB_DONE;
    CHttpConnection* connection = nullptr;
    CHttpFile* request = nullptr;
    try {
        // A partial output it holds open is closed, its last bytes kept, before any report.
        CResumePlan resume;
        DWORD status = RunRequestStage(session, connection, request, resume);
        RunDownloadStage(*request, *connection, status, jobFile, resume);
    } catch (CInternetException* e) {
        exitCode = ReportInternetException(*e);
        e->Delete();
    } catch (CZarnException* e) {
        // Reported where it was thrown.
        exitCode = e->m_nExitCode;
        e->Delete();
    } catch (const std::bad_alloc&) {
        exitCode = ReportOutOfMemory();
    } catch (...) {
        exitCode = ReportInternalError();
    }
    delete request;
    delete connection;
    session.Close();
    return exitCode;
}

int RunCommand(int argc, char** argv, const char* version, const zarn::Timeouts& timeouts)
{
    if (IsHelpRequest(argc, argv)) {
        PrintHelp();
        return EXIT_JOB_DONE;
    }
    if (IsVersionRequest(argc, argv)) {
        PrintVersion(version);
        return EXIT_JOB_DONE;
    }
    PrintBanner();
    if (!AfxWinInit())
        return Report(zarn::Outcome::NotInitialised);
    if (argc < 2)
        return Report(zarn::Outcome::Usage);

    g_strJobFile = argv[1];
    // Open and locked until the run ends: one job, one run.
    CFile jobFile;
    try {
        g_strJobText = ReadJobFile(g_strJobFile, jobFile, timeouts.receiveMs);
    } catch (CFileException* e) {
        const int exitCode = ReportUnreadableJobFile(g_strJobFile, *e, timeouts.receiveMs);
        e->Delete();
        return exitCode;
    }
    g_strUrl = GetJobUrl(g_strJobText);
    // The echo never shows a password that the URL carries, nor a control
    // byte that could forge a line or reach the terminal.
    ConsoleOut() << "URL is: " << zarn::ShownText(zarn::RedactUrl(g_strUrl.View())) << endl;
    g_strOutputFile = GetJobOutputFile(g_strJobText);
    ConsoleOut() << "Output file is: " << zarn::ShownText(g_strOutputFile.View()) << endl;

    try {
        CInternetSession session(
            kSessionAgent, kSessionContext, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, static_cast<DWORD>(timeouts.connectMs));
        session.SetOption(INTERNET_OPTION_SEND_TIMEOUT, static_cast<DWORD>(timeouts.sendMs));
        session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(timeouts.receiveMs));
        return RunFetch(session, jobFile);
    } catch (CInternetException* e) {
        // The session could not be opened: the configured proxy is unusable.
        const int exitCode = ReportInternetException(*e);
        e->Delete();
        return exitCode;
    }
}

} // namespace

int RunJob(int argc, char** argv, const char* version, const zarn::Timeouts& timeouts)
{
    std::set_terminate(OnTerminate);
    PrepareProcess();
    int exitCode;
    try {
        exitCode = RunCommand(argc, argv, version, timeouts);
    } catch (const std::bad_alloc&) {
        exitCode = ReportOutOfMemory();
    } catch (...) {
        exitCode = ReportInternalError();
    }
    ConsoleOut().Flush();
    return exitCode;
}
