#pragma once
#include "compat/CString.h"
#include "url/Url.h"
#include "compat/WinTypes.h"

// Splits url into its service type, server, object (path and query) and
// port. FALSE when it cannot be split; service is then AFX_INET_SERVICE_UNK.
BOOL AfxParseURL(const char* url, DWORD& service, CString& server, CString& object, INTERNET_PORT& port);
