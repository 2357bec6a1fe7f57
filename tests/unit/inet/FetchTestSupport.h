#pragma once
// Helpers for driving the internet classes in-process: one request on a
// session, and failures caught as the callers of the classes catch them.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "inet/HttpConnection.h"
#include "inet/HttpFile.h"
#include "inet/InternetException.h"
#include "inet/InternetSession.h"

namespace zarn::test {

inline constexpr const char* kSessionAgent = "ZARN - MFC Sample App";
inline constexpr const char* kRequestHeaders = "Accept: */*\r\nUser-Agent: MFC_Zarn_Sample\r\n";
inline constexpr DWORD kRequestFlags = INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT;

// A connection and one GET request on it, opened as the program opens them.
// The request goes before the connection, as the program deletes them.
struct OpenedRequest {
    std::unique_ptr<CHttpConnection> connection;
    std::unique_ptr<CHttpFile> file;
};

inline OpenedRequest OpenGet(
    CInternetSession& session, const std::string& server, INTERNET_PORT port, const std::string& object)
{
    OpenedRequest r;
    r.connection.reset(session.GetHttpConnection(server.c_str(), port));
    r.file.reset(r.connection->OpenRequest(
        CHttpConnection::HTTP_VERB_GET, object.c_str(), nullptr, 1, nullptr, nullptr, kRequestFlags));
    return r;
}

// The program's own request: its two header lines added with add-if-new, then sent.
inline OpenedRequest SendGet(
    CInternetSession& session, const std::string& server, INTERNET_PORT port, const std::string& object)
{
    OpenedRequest r = OpenGet(session, server, port, object);
    r.file->AddRequestHeaders(kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1);
    r.file->SendRequest();
    return r;
}

struct CaughtInetError {
    DWORD error = 0;
    std::string text; // GetErrorMessage into a roomy buffer
};

// Runs body; the CInternetException* it throws, if any, is read and released.
template <typename Body> std::optional<CaughtInetError> CatchInetError(Body&& body)
{
    try {
        body();
    } catch (CInternetException* e) {
        CaughtInetError caught;
        caught.error = e->m_dwError;
        char buffer[1024];
        e->GetErrorMessage(buffer, sizeof buffer);
        caught.text = buffer;
        e->Delete();
        return caught;
    }
    return std::nullopt;
}

// Sets (or clears, for null) environment variables for one scope and restores them.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// The proxy variables cleared, so that a proxy configured on the machine
// cannot divert the loopback requests of a test.
struct NoProxyEnvironment {
    ScopedEnv httpProxy{"http_proxy", nullptr};
    ScopedEnv noProxy{"no_proxy", nullptr};
    ScopedEnv noProxyUpper{"NO_PROXY", nullptr};
};

} // namespace zarn::test
