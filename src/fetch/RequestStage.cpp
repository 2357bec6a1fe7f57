#include "fetch/RequestStage.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "fetch/Resume.h"
#include "fetch/JobLineNote.h"
#include "report/Console.h"
#include "report/Reports.h"
#include "report/ZarnException.h"
#include "inet/AfxParseURL.h"
#include "job/JobStrings.h"

namespace {

constexpr DWORD kRequestFlags = INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT;
constexpr const char* kRequestHeaders = "Accept: */*\r\nUser-Agent: MFC_Zarn_Sample\r\n";
constexpr DWORD kStatusPartial = 206;
constexpr DWORD kStatusRangeNotSatisfiable = 416;

// http always; https only when asked for with ZARN_HTTPS=1 exactly (any
// other value is off), so that callers that rely on its refusal see no change.
bool IsAccepted(DWORD service)
{
    if (service == AFX_INET_SERVICE_HTTP)
        return true;
    const char* https = std::getenv("ZARN_HTTPS");
    return service == AFX_INET_SERVICE_HTTPS && https != nullptr && std::string_view(https) == "1";
}

// The refusal, and after it why a host that is not ASCII could not be
// converted, when that is the cause.
[[noreturn]] void RefuseUrl(bool https)
{
    const int exitCode = Report(zarn::Outcome::NotHttpUrl);
    if (https)
        Report(zarn::Outcome::HttpsOff);
    zarn::CrackedUrl cracked;
    std::string hostNote;
    if (!zarn::CrackUrl(g_strUrl.GetString(), cracked, &hostNote))
        ConsoleErr() << hostNote;
    NoteJobLineFault(1);
    FailJob(exitCode);
}

} // namespace

DWORD RunRequestStage(
    CInternetSession& session, CHttpConnection*& connection, CHttpFile*& request, CResumePlan& resume)
{
    CString server;
    CString object;
    DWORD service = 0;
    INTERNET_PORT port = 0;

    const bool parsed = AfxParseURL(g_strUrl, service, server, object, port);
    if (!parsed || !IsAccepted(service))
        RefuseUrl(parsed && service == AFX_INET_SERVICE_HTTPS);

    // Never the URL's user info: credentials come only from the prompt after a 401.
    connection = session.GetHttpConnection(server, port, nullptr, nullptr);
    const DWORD flags = service == AFX_INET_SERVICE_HTTPS ? kRequestFlags | INTERNET_FLAG_SECURE : kRequestFlags;
    request = connection->OpenRequest(
        CHttpConnection::HTTP_VERB_GET, object, nullptr, kSessionContext, nullptr, nullptr, flags);
    request->AddRequestHeaders(kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1);
    resume.Look(g_strUrl, g_strOutputFile, g_strJobFile);
    // The resend after a 401 carries them too.
    if (resume.Offered())
        request->AddRequestHeaders(resume.RangeHeaders().c_str(), HTTP_ADDREQ_FLAG_ADD, -1);
    request->SendRequest();

    DWORD status = 0;
    request->QueryInfoStatusCode(status);
    if (status == HTTP_STATUS_DENIED) {
        DWORD answer = request->ErrorDlg(nullptr, ERROR_INTERNET_INCORRECT_PASSWORD,
            FLAGS_ERROR_UI_FLAGS_GENERATE_DATA | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS, nullptr);
        if (answer != ERROR_INTERNET_FORCE_RETRY)
            FailJob(zarn::Outcome::PasswordRefused);
        request->SendRequest();
        request->QueryInfoStatusCode(status);
    }

    if (resume.Offered() && (status == kStatusPartial || status == kStatusRangeNotSatisfiable)) {
        if (status == kStatusPartial && resume.Continues(request->GetReplyHead(), request->GetBodyLength())) {
            // The output will hold the whole 200 representation: callers read 200 as "stored".
            resume.TakeContinuation();
            status = HTTP_STATUS_OK;
        } else {
            // Not the rest of this partial: the whole page, in this run.
            request->RemoveRequestHeader("Range");
            request->RemoveRequestHeader("If-Range");
            request->SendRequest();
            request->QueryInfoStatusCode(status);
        }
    }

    ConsoleOut() << "Status Code is " << static_cast<unsigned long>(status) << endl;
    return status;
}
