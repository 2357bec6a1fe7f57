#include "driver/Driver.h"

#include <new>

#include "driver/Banner.h"
#include "report/Console.h"
#include "driver/Help.h"
#include "report/Reports.h"
#include "report/ZarnException.h"
#include "fetch/DownloadStage.h"
#include "fetch/RequestStage.h"
#include "job/JobFile.h"
#include "job/JobStrings.h"
#include "compat/AfxWinInit.h"
#include "compat/CFile.h"
#include "url/Url.h"
#include "util/ShownText.h"
#include "util/Wait.h"

namespace {

// The exception scope: whatever ends the fetch becomes a report and an exit
// code, then the objects it made are released, request before connection.
int RunFetch(CInternetSession& session, CFile& jobFile)
{
    int exitCode = EXIT_JOB_DONE;
    CHttpConnection* connection = nullptr;
    CHttpFile* request = nullptr;
    try {
        DWORD status = RunRequestStage(session, connection, request);
        RunDownloadStage(*request, *connection, status, jobFile);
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

} // namespace

int RunJob(int argc, char** argv, const char* version)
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
        g_strJobText = ReadJobFile(g_strJobFile, jobFile);
    } catch (CFileException* e) {
        const int exitCode = ReportUnreadableJobFile(g_strJobFile, *e, zarn::kDefaultTimeoutMs);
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
        return RunFetch(session, jobFile);
    } catch (CInternetException* e) {
        // The session could not be opened: the configured proxy is unusable.
        const int exitCode = ReportInternetException(*e);
        e->Delete();
        return exitCode;
    }
}

