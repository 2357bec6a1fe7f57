/*
 * Adapts CrackUrl to out-parameters. A null url is cracked as empty, and on failure only service
 * is written.
 */
#include "inet/AfxParseURL.h"

BOOL AfxParseURL(const char* url, DWORD& service, CString& server, CString& object, INTERNET_PORT& port)
{
    zarn::CrackedUrl cracked;
    if (!zarn::CrackUrl(url ? url : "", cracked)) {
        service = AFX_INET_SERVICE_UNK;
        return FALSE;
    }
    service = cracked.service;
    server = CString(std::move(cracked.host));
    object = CString(std::move(cracked.path));
    port = cracked.port;
    return TRUE;
}
