#pragma once
// The first half of the page fetch: URL check, connection, GET request,
// credential retry, status line.
#include "inet/HttpConnection.h"
#include "inet/HttpFile.h"
#include "inet/InternetSession.h"

class CResumePlan;

// The session's fixed values.
constexpr const char* kSessionAgent = "ZARN - MFC Sample App";
constexpr DWORD_PTR kSessionContext = 1;

// Fills connection and request as soon as each exists, so that the caller
// releases exactly what was made. Gives the status code of the latest reply,
// whose body is still unread. Refusals end through FailJob; failures of the
// internet classes pass as CInternetException*. When the output holds a
// partial of this page, asks for the rest; a reply that continues it is
// shown and given as 200, and any other partial reply gets a fresh GET.
DWORD RunRequestStage(
    CInternetSession& session, CHttpConnection*& connection, CHttpFile*& request, CResumePlan& resume);
