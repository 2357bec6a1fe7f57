#include "inet/HttpConnection.h"

#include "inet/HttpFile.h"

namespace {

const char* VerbName(int verb)
{
    static const char* const verbs[] = {"POST", "GET", "HEAD", "PUT", "LINK", "DELETE", "UNLINK"};
    return verb >= 0 && verb < 7 ? verbs[verb] : "";
}

} // namespace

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
    auto* file = new CHttpFile(this, VerbName(verb), object, version, flags, context);
    if (referer && *referer)
        file->AddRequestHeaders(
            (std::string("Referer: ") + referer + "\r\n").c_str(), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    if (acceptTypes) {
        std::string accept;
        for (const char** type = acceptTypes; *type; ++type)
            accept += (accept.empty() ? "" : ", ") + std::string(*type);
        if (!accept.empty())
            file->AddRequestHeaders(("Accept: " + accept + "\r\n").c_str(), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    }
    return file;
}

void CHttpConnection::Close()
{
    m_bOpen = false;
}
