#pragma once
// TLS servers on loopback for tests: nginx with a port per test certificate,
// and a TLS relay in front of a ScriptedServer for what nginx will not do
// (a close without close_notify, a cut, a stall after the handshake).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/RealServers.h"
#include "support/TestCertificates.h"

namespace zarn::test {

// nginx serving DocRoot() over TLS 1.2 and 1.3 on one port per certificate of
// TestCertificates::Names() and ChainNames(), plus "tls12" (the good certificate, TLS 1.2 only)
// and "tls11" (the good certificate, TLS 1.1 only). Port() is plain http, to
// see it come up. The access log records the SNI each TLS request came with.
class NginxTlsServer : public RealServer {
public:
    explicit NginxTlsServer(const TestCertificates& certificates);

    // The TLS port that presents the named certificate.
    std::uint16_t TlsPort(const std::string& name) const { return m_tlsPorts.at(name); }
    // One line per TLS request: "PORT SNI REQUEST-LINE"; SNI is "-" when none came.
    std::vector<std::string> SniLog() const;

private:
    std::map<std::string, std::uint16_t> m_tlsPorts;
};

// How a TlsRelay ends TLS once its backend has closed: with close_notify; a
// bare close; or a bare close halfway through one more record, so that the
// client reads a record cut short.
enum class TlsEnd { CloseNotify, Bare, InsideRecord };

// Accepts TLS on a loopback port (one connection at a time, with the given
// certificate), connects each to backendPort and relays bytes both ways.
// When the backend closes, the relay ends TLS as end says; a reset is passed
// on as a reset.
class TlsRelay {
public:
    TlsRelay(const std::string& certificate, const std::string& key, std::uint16_t backendPort,
        TlsEnd end = TlsEnd::CloseNotify);
    ~TlsRelay();
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    std::uint16_t Port() const { return m_port; }
    // The SNI of each handshake, whether or not it came through; "" when none was sent.
    std::vector<std::string> ServerNames() const;
    // How many clients ended TLS with close_notify.
    size_t CloseNotifies() const;

private:
    void Serve();
    void Relay(int client);

    std::string m_certificate;
    std::string m_key;
    std::uint16_t m_backendPort;
    TlsEnd m_end;
    int m_listen = -1;
    int m_stopRead = -1;
    int m_stopWrite = -1;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_serverNames;
    size_t m_closeNotifies = 0;
    std::thread m_thread;
};

} // namespace zarn::test
