#pragma once
// TLS 1.2 or 1.3 over a connected byte stream, as a client that verifies the
// server: its chain must lead to a certificate of the trust store
// (TrustStore.h), and its certificate must name the host the caller asked
// for. There is no way to turn the checks off.
#include <cstddef>
#include <memory>
#include <string>

#include "net/ByteStream.h"

namespace zarn {

class TlsStream final : public ByteStream {
public:
    TlsStream();
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Sets up TLS over lower, a connected stream that stays the caller's
    // (never closed here) and must outlive this one. host is the server's
    // name, sent as SNI, or an IP literal (brackets allowed), which is not
    // sent. Each wait is lower's, bounded by its timeouts; what lower throws
    // (12002, 12031) comes through as it is.
    // Throws InetError: 12045 when the chain does not lead to a trusted
    // certificate, 12038 when the certificate does not name host, 12037 when
    // it has expired or is not yet valid, 12169 for any other certificate
    // fault, 12157 when no secure channel comes about (no common protocol or
    // cipher, an alert, a peer that does not speak TLS, the library missing),
    // 12002 on a stall, 12031 on a reset.
    void Handshake(ByteStream& lower, const std::string& host);

    // Throws InetError 12002 on a stall, 12031 on a reset or close, 12157 on a TLS fault.
    void SendAll(const char* data, size_t length) override;

    // Returns 0 only once the server has closed TLS properly (close_notify).
    // A connection that ends without it, or is reset, throws InetError with
    // resetCode: the data may have been cut short by anyone on the path.
    // Throws 12002 on a stall and 12157 on a TLS fault.
    size_t ReceiveSome(char* buffer, size_t length, DWORD resetCode) override;

    // Sends close_notify when the channel is intact (bounded by the send
    // timeout, errors ignored) and forgets the session; lower stays open.
    void Close() override;

    bool IsOpen() const { return m_session != nullptr; }
    // 12 for TLS 1.2, 13 for TLS 1.3, 0 when closed.
    int ProtocolVersion() const;

    struct Session; // the library's state, kept out of this header

private:
    std::unique_ptr<Session> m_session;
};

} // namespace zarn
