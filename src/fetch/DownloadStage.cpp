#include "fetch/DownloadStage.h"

#include <cstring>

#include "driver/Console.h"
#include "driver/ExitCodes.h"
#include "driver/ZarnException.h"
#include "job/JobStrings.h"
#include "platform/CFile.h"
#include "platform/OutputFile.h"

namespace {

[[noreturn]] void FailOutput(const char* what, const CString& path, const char* reason)
{
    ConsoleErr() << "Error: cannot " << what << " '" << path << "': " << reason << endl;
    FailJob(EXIT_LOCAL_FAILED);
}

void CopyBody(CHttpFile& request, zarn::OutputFile& output)
{
    char buffer[kTransferBufferSize];
    for (;;) {
        UINT n = request.Read(buffer, kTransferBufferSize - 1);
        if (n == 0)
            return;
        if (int err = output.Write(buffer, n))
            FailOutput("write output file", g_strOutputFile, std::strerror(err));
    }
}

} // namespace

void RunDownloadStage(CHttpFile& request, CHttpConnection& connection, DWORD status)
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

        if (status == HTTP_STATUS_OK)
            CopyBody(request, output);

        if (int commitErr = output.Commit())
            FailOutput("write output file", g_strOutputFile, std::strerror(commitErr));
    }

    const char* deleteError = nullptr;
    try {
        CFile::Remove(g_strJobFile);
    } catch (CFileException* e) {
        deleteError = std::strerror(static_cast<int>(e->m_lOsError));
        e->Delete();
    }

    request.Close();
    connection.Close();

    if (deleteError)
        FailOutput("delete job file", g_strJobFile, deleteError);
}
