#include "http/HttpExchange.h"

#include <cstring>
#include <string_view>

#include "compat/InetError.h"
#include "url/Url.h"
#include "util/ShownText.h"

namespace zarn {

namespace {

// Room for the largest head we accept with plenty left over, and large enough
// that one receive moves a good part of a fast transfer.
constexpr size_t kBlockSize = 256 * 1024;
// A server that keeps sending interim replies is not going to answer.
constexpr int kMaxInterimReplies = 32;
// A proxy's reason phrase, as far as it is shown.
constexpr size_t kMaxShownReason = 80;

[[noreturn]] void Fail(DWORD code)
{
    throw InetError{code, {}};
}

// The proxy as the reports name it: HOST:PORT, an IPv6 address in brackets.
std::string ProxyName(const HttpRoute& route)
{
    return HostWithPort(route.host, route.host.find(':') != std::string::npos, route.port, 0);
}

} // namespace

HttpExchange::HttpExchange()
    : m_block(std::make_unique_for_overwrite<char[]>(kBlockSize))
{
}

HttpExchange::~HttpExchange() = default;

void HttpExchange::Close()
{
    m_tls.Close();
    m_conn.Close();
    m_stream = &m_conn;
    m_active = false;
    m_bodyDone = false;
    m_bodyLeft = 0;
    m_begin = m_end = 0;
    m_head = HttpReplyHead{};
    m_plan = BodyPlan{};
    m_chunked = ChunkedDecoder{};
}

size_t HttpExchange::Fill(DWORD resetCode)
{
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    } else if (m_begin > 0 && kBlockSize - m_end < kBlockSize / 2) {
        std::memmove(m_block.get(), m_block.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    const size_t n = m_stream->ReceiveSome(m_block.get() + m_end, kBlockSize - m_end, resetCode);
    m_end += n;
    return n;
}

void HttpExchange::OpenTunnel(const HttpRoute& route)
{
    m_conn.SendAll(route.tunnelRequest.data(), route.tunnelRequest.size());
    ReadHead();
    const unsigned status = m_head.status;
    if (status < 200 || status > 299) {
        // The proxy's answer is not the page's: a status line would say the
        // server answered, when the request never reached it.
        throw InetError{ERROR_INTERNET_CANNOT_CONNECT,
            "The proxy " + ProxyName(route) + " refused the tunnel: "
                + std::to_string(status) + " " + ShownText(m_head.reason, kMaxShownReason) + "\n"};
    }
    // Until the client speaks TLS a proxy has nothing to pass on: bytes here
    // are not the server's.
    if (m_begin != m_end)
        Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    m_begin = m_end = 0;
}

void HttpExchange::Run(const HttpRoute& route, const std::string& requestText, const Timeouts& timeouts)
{
    Close();
    try {
        try {
            m_conn.Connect(route.host, route.port, timeouts);
        } catch (InetError& e) {
            if (route.viaProxy)
                e.proxy = ProxyName(route);
            throw;
        }
        if (!route.tunnelRequest.empty())
            OpenTunnel(route);
        if (!route.tlsHost.empty()) {
            m_tls.Handshake(m_conn, route.tlsHost);
            m_stream = &m_tls;
        }
        m_stream->SendAll(requestText.data(), requestText.size());
        // Over TLS a close without close_notify before the head is whole
        // throws 12031 from below rather than giving 0 (12152): it is a cut,
        // not a server that answered nothing.
        ReadHead();
    } catch (...) {
        Close();
        throw;
    }
    m_bodyLeft = m_plan.length;
    m_bodyDone = m_plan.framing == BodyFraming::None
        || (m_plan.framing == BodyFraming::Length && m_plan.length == 0);
    m_active = true;
}

void HttpExchange::ReadHead()
{
    for (int interim = 0;; ++interim) {
        if (interim > kMaxInterimReplies)
            Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        size_t headLength = 0;
        size_t scanned = 0; // bytes already searched for the head's end
        while (true) {
            const std::string_view data(m_block.get() + m_begin, m_end - m_begin);
            if (!LooksLikeHttp(data))
                Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
            // The end can only be found in what is new, and the 2 bytes before it.
            const size_t from = scanned > 2 ? scanned - 2 : 0;
            const size_t found = FindHeadEnd(data.substr(from));
            if (found != 0) {
                headLength = from + found;
                break;
            }
            if (data.size() > kMaxReplyHead)
                Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
            scanned = data.size();
            if (Fill(ERROR_INTERNET_CONNECTION_RESET) == 0)
                Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        }
        if (headLength > kMaxReplyHead)
            Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);

        auto head = ParseReplyHead(std::string_view(m_block.get() + m_begin, headLength));
        if (!head)
            Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        m_begin += headLength;
        // zarn asks in HTTP/1.0 and never for an upgrade: what would follow a
        // 101 is another protocol, not the rest of this reply.
        if (head->status == 101)
            Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        if (head->status >= 100 && head->status < 200)
            continue;

        const auto plan = PlanBody(*head);
        if (!plan)
            Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        m_head = std::move(*head);
        m_plan = *plan;
        return;
    }
}

size_t HttpExchange::ReadBody(void* buffer, size_t length)
{
    if (!m_active)
        Fail(ERROR_INVALID_HANDLE);
    if (m_bodyDone || length == 0)
        return 0;
    char* const out = static_cast<char*>(buffer);

    if (m_plan.framing == BodyFraming::Chunked) {
        while (true) {
            size_t consumed = 0;
            size_t produced = 0;
            const auto result
                = m_chunked.Decode(m_block.get() + m_begin, m_end - m_begin, consumed, out, length, produced);
            m_begin += consumed;
            if (result == ChunkedDecoder::Result::Done)
                m_bodyDone = true;
            // Data before a fault is handed out first; the decoder repeats the fault next time.
            if (produced > 0 || m_bodyDone)
                return produced;
            if (result == ChunkedDecoder::Result::Malformed)
                Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
            if (Fill(ERROR_INTERNET_CONNECTION_ABORTED) == 0)
                Fail(ERROR_INTERNET_CONNECTION_ABORTED);
        }
    }

    size_t want = length;
    if (m_plan.framing == BodyFraming::Length && want > m_bodyLeft)
        want = static_cast<size_t>(m_bodyLeft);

    // The caller's reads are small (1023 bytes), so the socket is always read
    // in whole blocks and handed out from there.
    if (m_begin == m_end)
        Fill(ERROR_INTERNET_CONNECTION_ABORTED);
    size_t n = m_end - m_begin;
    if (n > want)
        n = want;
    std::memcpy(out, m_block.get() + m_begin, n);
    m_begin += n;

    if (n == 0) { // orderly close
        if (m_plan.framing == BodyFraming::Length)
            Fail(ERROR_INTERNET_CONNECTION_ABORTED);
        m_bodyDone = true;
        return 0;
    }
    if (m_plan.framing == BodyFraming::Length) {
        m_bodyLeft -= n;
        if (m_bodyLeft == 0)
            m_bodyDone = true;
    }
    return n;
}

} // namespace zarn
