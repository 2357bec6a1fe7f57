#pragma once
// One HTTP request and its reply over one connection, with fixed buffers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/Chunked.h"
#include "http/HttpHead.h"
#include "net/Socket.h"
#include "tls/TlsStream.h"

namespace zarn {

// Where an exchange's bytes go: which streams are stacked over the connection.
struct HttpRoute {
    std::string host; // whom TCP connects to: the origin, or the proxy
    INTERNET_PORT port = 0;
    // A CONNECT request that opens a tunnel through the proxy first, or empty.
    std::string tunnelRequest;
    // The origin to run TLS to over the connection (or the tunnel), or empty for plain http.
    std::string tlsHost;
    // host and port are a proxy's: a failure to reach it names it.
    bool viaProxy = false;
};

class HttpExchange {
public:
    HttpExchange();
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Connects to host:port (the origin, or the proxy), sends requestText and
    // reads the reply head, skipping 1xx interim replies. Throws InetError.
    // Any earlier exchange on this object is closed first.
    void Run(const std::string& host, INTERNET_PORT port, const std::string& requestText,
        const Timeouts& timeouts)
    {
        Run(HttpRoute{host, port, {}, {}}, requestText, timeouts);
    }
    // The same along route. A proxy that answers the CONNECT with anything
    // but 2xx throws InetError 12029 naming its status line.
    void Run(const HttpRoute& route, const std::string& requestText, const Timeouts& timeouts);

    const HttpReplyHead& Head() const { return m_head; }
    // The body's length as the head announced it; empty unless Content-Length frames it.
    std::optional<std::uint64_t> BodyLength() const
    {
        return m_plan.framing == BodyFraming::Length ? std::optional(m_plan.length) : std::nullopt;
    }

    // Copies at most length bytes of the body into buffer; 0 at its end.
    // A body cut short throws InetError 12030 on the read that meets the cut.
    size_t ReadBody(void* buffer, size_t length);

    void Close();

private:
    size_t Fill(DWORD resetCode); // more bytes into the block buffer; 0 at close
    void ReadHead();              // the final reply's head into m_head and m_plan
    void OpenTunnel(const HttpRoute& route);

    TcpConnection m_conn; // the bottom of the stack
    TlsStream m_tls;      // over m_conn for https; loads nothing until used
    ByteStream* m_stream = &m_conn; // the top, which the exchange reads and writes
    HttpReplyHead m_head;
    BodyPlan m_plan;
    ChunkedDecoder m_chunked;
    std::uint64_t m_bodyLeft = 0;
    bool m_bodyDone = false;
    bool m_active = false; // a head has been read and Close has not been called since

    // Bytes received but not yet handed out: m_block[m_begin..m_end).
    std::unique_ptr<char[]> m_block;
    size_t m_begin = 0;
    size_t m_end = 0;
};

} // namespace zarn
