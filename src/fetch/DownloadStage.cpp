#include "fetch/DownloadStage.h"

#include <cstring>
#include <optional>

#include "fetch/RequestStage.h"
#include "fetch/Resume.h"
#include "inet/InternetException.h"
#include "fetch/JobLineNote.h"
#include "report/Progress.h"
#include "report/Reports.h"
#include "report/ZarnException.h"
#include "job/JobStrings.h"
#include "compat/CFile.h"
#include "store/OutputFile.h"
#include "util/ShownText.h"

namespace {

// jobLine: the line of the job file that gave the path, for a note on how it
// broke the job file's rules; 0 for none.
[[noreturn]] void FailOutput(zarn::Outcome outcome, const CString& path, int err, int jobLine = 0)
{
    const int exitCode = Report(outcome, {zarn::ShownText(path.View()), std::strerror(err)});
    if (jobLine != 0)
        NoteJobLineFault(jobLine);
    FailJob(exitCode);
}

// The copy of a run whose standard error is not a terminal: no clock, no
// system call beyond the reads and writes.
struct NoProgress {
    void Advance(size_t) { }
    void Erase() { }
};

// A read failure leaves through the progress line's destructor, which erases
// the line before the failure is reported. expected: the exact length of a
// body that continues a partial, whatever its framing says.
template <class Progress>
void CopyBody(CHttpFile& request, zarn::OutputFile& output, Progress& progress, std::optional<std::uint64_t> expected)
{
    std::uint64_t copied = 0;
    for (;;) {
        // The transfer buffer is the free end of the output buffer.
        char* transfer = output.Reserve(kTransferBufferSize);
        if (!transfer) {
            progress.Erase();
            FailOutput(zarn::Outcome::OutputNotWritten, g_strOutputFile, output.Error());
        }
        UINT n = request.Read(transfer, kTransferBufferSize - 1);
        if (n == 0)
            break;
        // More than the range runs past the page's end: not this page.
        if (expected && n > *expected - copied)
            AfxThrowInternetException(kSessionContext, ERROR_HTTP_INVALID_SERVER_RESPONSE);
        copied += n;
        output.Advance(n);
        progress.Advance(n);
    }
    // A range that ends early is a cut, whatever ended it.
    if (expected && copied != *expected)
        AfxThrowInternetException(kSessionContext, ERROR_INTERNET_CONNECTION_ABORTED);
}

// Opens the output as the reply requires: on after the partial, or from its
// start; created is the output when there is no partial to use.
zarn::OutputFile& OpenOutput(zarn::OutputFile& created, CResumePlan& resume)
{
    int err = 0;
    zarn::OutputFile* output = resume.Partial();
    // A partial moved away or replaced while the reply was awaited is no
    // longer the output: it is left as it is, and the path gets the page.
    if (output && !resume.Continuing() && !output->StillNamed()) {
        output->Close();
        output = nullptr;
    }
    if (output)
        err = resume.Continuing() ? output->Append() : output->Restart();
    else {
        output = &created;
        err = created.Create(g_strOutputFile, zarn::IdentifyFile(g_strJobFile), resume.DropRecord());
    }
    if (err == zarn::OutputFile::kIsForbiddenFile)
        FailJob(zarn::Outcome::OutputIsJobFile, {zarn::ShownText(g_strOutputFile.View())});
    if (err == zarn::OutputFile::kNotThePartial)
        FailJob(zarn::Outcome::PartialChanged, {zarn::ShownText(g_strOutputFile.View())});
    if (err != 0)
        FailOutput(zarn::Outcome::OutputNotCreated, g_strOutputFile, err, 2);
    return *output;
}

} // namespace

void RunDownloadStage(
    CHttpFile& request, CHttpConnection& connection, DWORD status, CFile& jobFile, CResumePlan& resume)
{
    // The output is complete and on disk before the job file goes: a caller
    // takes the job file's absence as the sign that the page is stored.
    {
        zarn::OutputFile created;
        zarn::OutputFile& output = OpenOutput(created, resume);

        std::optional<std::uint64_t> expected;
        if (resume.Continuing())
            expected = resume.Rest();
        else if (status == HTTP_STATUS_OK) {
            if (auto record = RecordFor(g_strUrl, request.GetReplyHead(), request.GetBodyLength()))
                output.KeepRecord(std::move(*record));
        }
        std::optional<CProgressLine> progress;
        if (status == HTTP_STATUS_OK && ProgressWanted()) {
            progress.emplace(request.GetBodyLength());
            CopyBody(request, output, *progress, expected);
            progress->Finish();
        } else if (status == HTTP_STATUS_OK) {
            NoProgress none;
            CopyBody(request, output, none, expected);
        }

        if (int commitErr = output.Commit())
            FailOutput(zarn::Outcome::OutputNotWritten, g_strOutputFile, commitErr);
        if (progress)
            progress->ReportStored();
    }

    // A job file put in its place meanwhile (a spooler that re-queued the
    // job) is a new job: it stays for whoever runs the job files left.
    int deleteError = 0;
    bool replaced = false;
    try {
        replaced = !jobFile.RemoveIfStillNamed();
    } catch (CFileException* e) {
        deleteError = static_cast<int>(e->m_lOsError);
        e->Delete();
    }

    request.Close();
    connection.Close();

    if (deleteError)
        FailOutput(zarn::Outcome::JobFileNotDeleted, g_strJobFile, deleteError);
    if (replaced)
        Report(zarn::Outcome::JobFileReplaced, {zarn::ShownText(g_strJobFile.View())});
}
