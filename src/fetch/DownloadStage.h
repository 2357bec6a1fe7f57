#pragma once
// The second half of the page fetch: the output file, the body of a 200
// reply, the deletion of the job file that acknowledges the job.
#include "inet/HttpConnection.h"
#include "inet/HttpFile.h"

// Reads at most this much per call, leaving the last byte of the transfer buffer spare.
constexpr UINT kTransferBufferSize = 1024;

class CFile;
class CResumePlan;

// jobFile: the job file as opened and locked for this run; it is deleted only
// while its name still leads to it. Local failures are reported here and end
// through FailJob(3); a failed read passes as CInternetException*. resume:
// what the request stage found and agreed for a partial output.
void RunDownloadStage(
    CHttpFile& request, CHttpConnection& connection, DWORD status, CFile& jobFile, CResumePlan& resume);
