#include "fetch/DownloadStage.h"

#include <cstring>

#include "report/Console.h"
#include "report/ExitCodes.h"
#include "report/Progress.h"
#include "report/ZarnException.h"
#include "job/JobStrings.h"
#include "compat/CFile.h"
#include "store/OutputFile.h"
#include "util/ShownText.h"

namespace {

[[noreturn]] void FailOutput(const char* what, const CString& path, const char* reason)
{
    ConsoleErr() << "Error: cannot " << what << " '" << zarn::ShownText(path.View()) << "': " << reason
                 << endl;
    FailJob(EXIT_LOCAL_FAILED);
}

// The copy of a run whose standard error is not a terminal: no clock, no
// system call beyond the reads and writes.
struct NoProgress {
    void Advance(size_t) { }
    void Erase() { }
};

// A read failure leaves through the progress line's destructor, which erases
// the line before the failure is reported.
template <class Progress> void CopyBody(CHttpFile& request, zarn::OutputFile& output, Progress& progress)
{
    for (;;) {
        // The transfer buffer is the free end of the output buffer.
        char* transfer = output.Reserve(kTransferBufferSize);
        if (!transfer) {
            progress.Erase();
            FailOutput("write output file", g_strOutputFile, std::strerror(output.Error()));
        }
        UINT n = request.Read(transfer, kTransferBufferSize - 1);
        if (n == 0)
            return;
        output.Advance(n);
        progress.Advance(n);
    }
}

} // namespace

void RunDownloadStage(CHttpFile& request, CHttpConnection& connection, DWORD status, CFile& jobFile)
{
    // The output is complete and on disk before the job file goes: a caller
    // takes the job file's absence as the sign that the page is stored.
    {
        zarn::OutputFile output;
        int err = output.Create(g_strOutputFile, zarn::IdentifyFile(g_strJobFile));
        if (err == zarn::OutputFile::kIsForbiddenFile)
            FailOutput("create output file", g_strOutputFile, "it is the job file");
        if (err != 0)
            FailOutput("create output file", g_strOutputFile, std::strerror(err));

        if (status == HTTP_STATUS_OK && ProgressWanted()) {
            CProgressLine progress(request.GetBodyLength());
            CopyBody(request, output, progress);
        } else if (status == HTTP_STATUS_OK) {
            NoProgress none;
            CopyBody(request, output, none);
        }

        if (int commitErr = output.Commit())
            FailOutput("write output file", g_strOutputFile, std::strerror(commitErr));
    }

    // A job file put in its place meanwhile (a spooler that re-queued the
    // job) is a new job: it stays for whoever runs the job files left.
    const char* deleteError = nullptr;
    bool replaced = false;
    try {
        replaced = !jobFile.RemoveIfStillNamed();
    } catch (CFileException* e) {
        deleteError = std::strerror(static_cast<int>(e->m_lOsError));
        e->Delete();
    }

    request.Close();
    connection.Close();

    if (deleteError)
        FailOutput("delete job file", g_strJobFile, deleteError);
    if (replaced)
        ConsoleErr() << "Note: the job file '" << zarn::ShownText(g_strJobFile.View())
                     << "' was replaced during the run; the new one is left to run" << endl;
}
