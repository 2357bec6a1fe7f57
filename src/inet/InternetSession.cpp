/*
 * Holds what all requests of a session share: the agent text, the proxy read at construction, and
 * the timeouts set through SetOption. GetHttpConnection hands out connections only while the
 * session is open. Close only marks it closed, so connections already handed out keep their
 * session pointer.
 */
#include "inet/InternetSession.h"

#include "inet/HttpConnection.h"
#include "inet/InternetException.h"

CInternetSession::CInternetSession(const char* agent, DWORD_PTR context, DWORD accessType,
    const char* proxyName, const char* proxyBypass, DWORD flags)
    : m_strAgent(agent ? agent : "")
    , m_dwContext(context)
    , m_dwAccessType(accessType)
{
    (void)flags; // every operation is synchronous
    TranslateInetErrors(context, [&] {
        // PRECONFIG reads the proxy from the environment and PROXY reads it from the given name
        // and bypass. Any other access type leaves m_proxy default-built.
        if (accessType == INTERNET_OPEN_TYPE_PRECONFIG)
            m_proxy = zarn::ReadProxyConfigFromEnvironment();
        else if (accessType == INTERNET_OPEN_TYPE_PROXY)
            m_proxy = zarn::ReadProxyConfig(proxyName, proxyBypass);
    });
}

CInternetSession::~CInternetSession()
{
    Close();
}

CHttpConnection* CInternetSession::GetHttpConnection(
    const char* server, INTERNET_PORT port, const char* userName, const char* password)
{
    if (!m_bOpen)
        AfxThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    // An invalid port stands for the http default, whatever scheme the later requests use.
    if (port == INTERNET_INVALID_PORT_NUMBER)
        port = INTERNET_DEFAULT_HTTP_PORT;
    // The session keeps no pointer to the connection, so the caller owns it.
    return new CHttpConnection(this, server, port, userName, password, m_dwContext);
}

zarn::ProxyConfig CInternetSession::GetHttpsProxy() const
{
    // Only PRECONFIG reads the environment again on each call; otherwise https uses the same proxy
    // as http.
    return m_dwAccessType == INTERNET_OPEN_TYPE_PRECONFIG ? zarn::ReadHttpsProxyConfigFromEnvironment() : m_proxy;
}

BOOL CInternetSession::SetOption(DWORD option, DWORD value)
{
    // Values above INT_MAX are clamped, so 0xFFFFFFFF gives 2147483647 ms.
    int ms = value > 0x7fffffffu ? 0x7fffffff : static_cast<int>(value);
    switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
        m_timeouts.connectMs = ms;
        return TRUE;
    case INTERNET_OPTION_SEND_TIMEOUT:
        m_timeouts.sendMs = ms;
        return TRUE;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
        m_timeouts.receiveMs = ms;
        return TRUE;
    // Other options are refused with FALSE and change nothing.
    default:
        return FALSE;
    }
}

void CInternetSession::Close()
{
    m_bOpen = false;
}
