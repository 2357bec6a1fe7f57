#pragma once
// The Internet session: agent text, proxy, timeouts shared by its connections.
#include <string>

#include "inet/InetConstants.h"
#include "compat/CObject.h"
#include "http/Proxy.h"
#include "net/Socket.h"

class CHttpConnection;

class CInternetSession : public CObject {
public:
    // Throws CInternetException* when the configured proxy cannot be used.
    explicit CInternetSession(const char* agent = nullptr, DWORD_PTR context = 1,
        DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG, const char* proxyName = nullptr,
        const char* proxyBypass = nullptr, DWORD flags = 0);
    ~CInternetSession() override;
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Records where to connect; the connection itself is made when a request is sent.
    CHttpConnection* GetHttpConnection(const char* server, INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER,
        const char* userName = nullptr, const char* password = nullptr);

    // Timeouts in milliseconds: INTERNET_OPTION_CONNECT_TIMEOUT, _SEND_TIMEOUT, _RECEIVE_TIMEOUT.
    BOOL SetOption(DWORD option, DWORD value);

    void Close();

    bool IsOpen() const { return m_bOpen; }
    DWORD_PTR GetContext() const { return m_dwContext; }
    const std::string& GetAgent() const { return m_strAgent; }
    const zarn::ProxyConfig& GetProxy() const { return m_proxy; }
    // The proxy for https requests. From the environment it is https_proxy,
    // read only when an https request is sent: its setting touches no http job.
    zarn::ProxyConfig GetHttpsProxy() const;
    const zarn::Timeouts& GetTimeouts() const { return m_timeouts; }

private:
    std::string m_strAgent;
    DWORD_PTR m_dwContext;
    zarn::ProxyConfig m_proxy;
    DWORD m_dwAccessType;
    zarn::Timeouts m_timeouts;
    bool m_bOpen = true;
};
