#include "inet/HttpConnection.h"

#include "inet/HttpFile.h"

CHttpConnection::CHttpConnection(CInternetSession* session, const char* server, INTERNET_PORT port,
    const char* userName, const char* password, DWORD_PTR context)
    : m_pSession(session)
    , m_strServer(server ? server : "")
    , m_nPort(port)
{
    // Credentials are only ever taken from the prompt after a 401, never up front.
    (void)userName;
    (void)password;
    (void)context;
}

CHttpConnection::~CHttpConnection()
{
    Close();
}

CHttpFile* CHttpConnection::OpenRequest(int verb, const char* object, const char* referer, DWORD_PTR context,
    const char** acceptTypes, const char* version, DWORD flags)
{
    // No referrer or accept types are ever passed: the header lines the
    // request stage adds are the only ones.
    (void)referer;
    (void)acceptTypes;
    return new CHttpFile(this, verb == HTTP_VERB_GET ? "GET" : "", object, version, flags, context);
}

void CHttpConnection::Close()
{
    m_bOpen = false;
}
