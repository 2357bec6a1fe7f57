#pragma once
// A connection to one HTTP server: the requests made on it share its server and port.
#include <string>

#include "inet/InetConstants.h"
#include "compat/CObject.h"

class CInternetSession;
class CHttpFile;

class CHttpConnection : public CObject {
public:
    // zarn sends GET only; the other verb numbers give a request with no verb.
    enum { HTTP_VERB_GET = 1 };

    CHttpConnection(CInternetSession* session, const char* server, INTERNET_PORT port, const char* userName,
        const char* password, DWORD_PTR context);
    ~CHttpConnection() override;
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // Always gives a request; a request that cannot work fails when it is sent.
    CHttpFile* OpenRequest(int verb, const char* object, const char* referer = nullptr, DWORD_PTR context = 1,
        const char** acceptTypes = nullptr, const char* version = nullptr,
        DWORD flags = INTERNET_FLAG_EXISTING_CONNECT);

    void Close();

    bool IsOpen() const { return m_bOpen; }
    CInternetSession* GetSession() const { return m_pSession; }
    const std::string& GetServerName() const { return m_strServer; }
    INTERNET_PORT GetPort() const { return m_nPort; }

private:
    CInternetSession* m_pSession;
    std::string m_strServer;
    INTERNET_PORT m_nPort;
    bool m_bOpen = true;
};
