/*
 * Runs HttpExchange against a ScriptedServer on loopback that replays scripted sends, pauses,
 * stalls, closes and resets, then checks the status, the body and the InetError codes that come
 * out. Fetch is the common driver: Run sends kRequest and reads the reply head, Head gives the
 * status, and ReadBody is called until it returns 0. Faults in the head surface as errors from
 * Run, and faults in the body as errors from ReadBody after the bytes that came before them. Later
 * tests cover connection failures, reads before Run or after Close, a second Run on one exchange,
 * and the proxy CONNECT tunnel.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/HttpExchange.h"
#include "compat/InetError.h"
#include "support/ScriptedServer.h"

using namespace zarn;
using namespace zarn::test;

namespace {

const std::string kRequest = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

// Connect and send limits stay at 3000 ms; the stall cases pass 300 for receive so that a waiting
// read fails quickly.
Timeouts Short(int receiveMs = 3000)
{
    Timeouts t;
    t.connectMs = 3000;
    t.sendMs = 3000;
    t.receiveMs = receiveMs;
    return t;
}

// Each error is optional so that a case can state that a step threw nothing.
struct Outcome {
    std::string body;
    std::optional<DWORD> runError;  // thrown by Run
    std::optional<DWORD> readError; // thrown by ReadBody
    unsigned status = 0;
};

// Returns right after a Run error, so runError and readError are never both set; a ReadBody error
// keeps the body read up to that point.
Outcome Fetch(const ScriptedServer& server, size_t readSize = 1023, Timeouts timeouts = Short())
{
    Outcome o;
    HttpExchange exchange;
    try {
        exchange.Run(ScriptedServer::Host(), server.Port(), kRequest, timeouts);
    } catch (const InetError& e) {
        o.runError = e.code;
        return o;
    }
    o.status = exchange.Head().status;
    std::vector<char> buffer(readSize);
    try {
        while (size_t n = exchange.ReadBody(buffer.data(), buffer.size()))
            o.body.append(buffer.data(), n);
        // Once ReadBody has returned 0, a further call must return 0 again rather than throw or
        // block.
        EXPECT_EQ(exchange.ReadBody(buffer.data(), buffer.size()), 0u); // the end stays the end
    } catch (const InetError& e) {
        o.readError = e.code;
    }
    return o;
}

Script Reply(std::vector<Step> steps)
{
    return Script{true, std::move(steps)};
}

TEST(Exchange, BodyExactAcrossPieceAndReadSizes)
{
    // Each of the four piece sizes is crossed with the three read sizes, twelve runs in all, each
    // on a fresh server so that the single request it records belongs to this run.
    const std::string body = PatternBytes(0, 5000);
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{1500}}) {
        for (size_t readSize : {size_t{1}, size_t{1023}, size_t{100000}}) {
            ScriptedServer server(Reply({Step::Send(Reply200(body), piece)}));
            const Outcome o = Fetch(server, readSize);
            EXPECT_FALSE(o.runError);
            EXPECT_FALSE(o.readError);
            EXPECT_EQ(o.status, 200u);
            EXPECT_EQ(o.body, body) << "piece " << piece << " read " << readSize;
            ASSERT_EQ(server.Requests().size(), 1u);
            EXPECT_EQ(server.Requests()[0], kRequest);
        }
    }
}

TEST(Exchange, LargeBodyThroughBufferAndDirectReads)
{
    // 3 MiB plus 17 bytes, 3145745, a length that neither read size divides evenly.
    const size_t size = 3 * 1024 * 1024 + 17;
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    for (size_t readSize : {size_t{1023}, size_t{1024 * 1024}}) {
        for (bool withLength : {true, false}) {
            ScriptedServer server(
                Reply({Step::Send(withLength ? head : "HTTP/1.0 200 OK\r\n\r\n"), Step::SendPattern(size)}));
            const Outcome o = Fetch(server, readSize);
            EXPECT_FALSE(o.runError);
            EXPECT_FALSE(o.readError);
            EXPECT_EQ(o.body.size(), size);
            // EXPECT_TRUE on the comparison keeps a failure from printing two strings of several
            // megabytes.
            EXPECT_TRUE(o.body == PatternBytes(0, size)) << "read " << readSize << " length " << withLength;
        }
    }
}

struct FramingCase {
    const char* name;
    std::string reply;
    unsigned status;
    std::string body;
};

TEST(Exchange, FramingsAndTolerances)
{
    // Each reply is sent whole and with piece size 1. The cases show junk after the chunked end or
    // past Content-Length dropped, 1xx replies skipped before the final one, no body for 204 even
    // with a length, and identity coding read until close.
    const FramingCase cases[] = {
        {"chunked",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x\r\n!\r\n0\r\nT: "
            "1\r\n\r\nJUNK",
            200, "hello!"},
        {"until close", "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nall of it", 200, "all of it"},
        {"extra bytes ignored", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", 200, "hello"},
        {"bare line feeds", "HTTP/1.1 200\nContent-Length: 2\n\nok", 200, "ok"},
        {"interim replies skipped",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\nHTTP/1.0 404 Not "
            "Found\r\nContent-Length: 4\r\n\r\ngone",
            404, "gone"},
        {"no body for 204", "HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\nhello", 204, ""},
        {"empty length", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 200, ""},
        {"identity until close", "HTTP/1.0 200 OK\r\nTransfer-Encoding: identity\r\n\r\nall of it", 200,
            "all of it"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{0}, size_t{1}}) {
            ScriptedServer server(Reply({Step::Send(c.reply, piece)}));
            const Outcome o = Fetch(server);
            EXPECT_FALSE(o.runError) << c.name;
            EXPECT_FALSE(o.readError) << c.name;
            EXPECT_EQ(o.status, c.status) << c.name;
            EXPECT_EQ(o.body, c.body) << c.name;
        }
    }
}

struct FaultCase {
    const char* name;
    Script script;
    std::optional<DWORD> runError;
    std::optional<DWORD> readError;
    std::string bodyBeforeError;
    // Receive limit for this case; the stall cases lower it to 300 ms.
    int receiveMs = 3000;
};

// Adds 212-byte filler lines until the head is larger than kMaxReplyHead. With ended set the head
// is complete but too big; without it no empty line ever comes, so only the size can stop the
// read.
std::string BigHead(bool ended)
{
    std::string head = "HTTP/1.0 200 OK\r\n";
    while (head.size() <= kMaxReplyHead)
        head += "X-Filler: " + std::string(200, 'f') + "\r\n";
    return ended ? head + "Content-Length: 0\r\n\r\n" : head;
}

TEST(Exchange, FaultsBecomeErrors)
{
    const std::string lengthHead = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string openHead = "HTTP/1.0 200 OK\r\n\r\n";
    // runError marks faults found while the head is read and readError those found in the body;
    // bodyBeforeError is what ReadBody returned before it threw.
    const FaultCase cases[] = {
        {"length cut short", Reply({Step::Send(lengthHead + "abcd"), Step::Close()}), {}, 12030, "abcd"},
        {"length cut by reset", Reply({Step::Send(lengthHead + "abcd"), Step::Pause(50), Step::Reset()}), {},
            12030, "abcd"},
        {"chunked cut", Reply({Step::Send(chunkedHead + "5\r\nhello\r\n5\r\nwo"), Step::Close()}), {}, 12030,
            "hellowo"},
        {"chunked cut before last chunk", Reply({Step::Send(chunkedHead + "5\r\nhello\r\n"), Step::Close()}),
            {}, 12030, "hello"},
        {"chunked malformed", Reply({Step::Send(chunkedHead + "5\r\nhello\r\nzz\r\n")}), {}, 12152, "hello"},
        {"reset until close", Reply({Step::Send(openHead + "part"), Step::Pause(50), Step::Reset()}), {},
            12030, "part"},
        {"body stall", Reply({Step::Send(lengthHead + "abc"), Step::Stall()}), {}, 12002, "abc", 300},
        {"reset inside head",
            Reply({Step::Send("HTTP/1.0 200 OK\r\nContent-"), Step::Pause(50), Step::Reset()}), 12031, {},
            ""},
        {"closed inside head", Reply({Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n"), Step::Close()}),
            12152, {}, ""},
        {"empty reply", Reply({Step::Close()}), 12152, {}, ""},
        {"garbage", Reply({Step::Send("<html>hello</html>")}), 12152, {}, ""},
        // Decided from the first bytes: no wait for a timeout or the close.
        {"garbage then stall", Reply({Step::Send("SSH-2.0-OpenSSH_9.2\r\n"), Step::Stall()}), 12152, {}, ""},
        {"oversized head", Reply({Step::Send(BigHead(true))}), 12152, {}, ""},
        {"oversized head then stall", Reply({Step::Send(BigHead(false)), Step::Stall()}), 12152, {}, ""},
        {"invalid length", Reply({Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 12a\r\n\r\nbody")}), 12152,
            {}, ""},
        {"conflicting lengths", Reply({Step::Send("HTTP/1.0 200 OK\r\nContent-Length: 1, 2\r\n\r\nbody")}),
            12152, {}, ""},
        // Asked in HTTP/1.0 with no Upgrade: what follows a 101 is not this reply.
        {"switching protocols",
            Reply({Step::Send(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + Reply200("page"))}),
            12152, {}, ""},
        {"head stall", Reply({Step::Send("HTTP/1.0 200 OK\r\n"), Step::Stall()}), 12002, {}, "", 300},
        {"never answers", Script{false, {Step::Stall()}}, 12002, {}, "", 300},
    };
    // Each case gets its own server and its own receive limit.
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        const Outcome o = Fetch(server, 1023, Short(c.receiveMs));
        EXPECT_EQ(o.runError, c.runError) << c.name;
        EXPECT_EQ(o.readError, c.readError) << c.name;
        EXPECT_EQ(o.body, c.bodyBeforeError) << c.name;
    }
}

TEST(Exchange, RefusedPortCannotConnect)
{
    // A port that was just free on loopback: nobody listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed sin_port lets bind pick any free port, and getsockname reads back which one it got.
    // The socket is closed without ever listening, so a connect to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    ::close(fd);

    HttpExchange exchange;
    try {
        // Run must throw; reaching FAIL means a connection was made.
        exchange.Run("127.0.0.1", ntohs(addr.sin_port), kRequest, Short());
        FAIL() << "connected";
    } catch (const InetError& e) {
        EXPECT_EQ(e.code, ERROR_INTERNET_CANNOT_CONNECT);
    }
}

TEST(Exchange, UnresolvableNameIsNotResolved)
{
    HttpExchange exchange;
    try {
        // Names under the reserved .invalid domain do not resolve, so the lookup must fail.
        exchange.Run("nonexistent.invalid", 80, kRequest, Short());
        FAIL() << "resolved";
    } catch (const InetError& e) {
        EXPECT_EQ(e.code, ERROR_INTERNET_NAME_NOT_RESOLVED);
    }
}

TEST(Exchange, ReadWithoutOpenExchangeIsInvalidHandle)
{
    HttpExchange exchange;
    char buffer[16];
    // Returns the code that ReadBody throws, or 0 if it returns normally.
    auto codeOfRead = [&] {
        try {
            exchange.ReadBody(buffer, sizeof buffer);
        } catch (const InetError& e) {
            return e.code;
        }
        return DWORD{0};
    };
    // Before any Run there is no reply to read from.
    EXPECT_EQ(codeOfRead(), ERROR_INVALID_HANDLE);

    ScriptedServer server(Reply({Step::Send(Reply200("hello"))}));
    exchange.Run(ScriptedServer::Host(), server.Port(), kRequest, Short());
    // Close after a good Run makes ReadBody fail the same way as before Run.
    exchange.Close();
    EXPECT_EQ(codeOfRead(), ERROR_INVALID_HANDLE);
}

TEST(Exchange, RunAgainStartsAFreshReply)
{
    // The first reply promises 100 bytes but sends 13, so its body is left unfinished. The second
    // Run must drop it and read the second script's reply over a new connection, as a
    // Connections() count of 2 shows.
    ScriptedServer server(std::vector<Script>{
        Reply({Step::Send("HTTP/1.0 401 Unauthorized\r\nContent-Length: 100\r\n\r\nnot all of it")}),
        Reply({Step::Send(Reply200("second"))}),
    });
    HttpExchange exchange;
    exchange.Run(ScriptedServer::Host(), server.Port(), kRequest, Short());
    EXPECT_EQ(exchange.Head().status, 401u);
    exchange.Run(ScriptedServer::Host(), server.Port(), kRequest, Short());
    EXPECT_EQ(exchange.Head().status, 200u);
    char buffer[64];
    std::string body;
    while (size_t n = exchange.ReadBody(buffer, sizeof buffer))
        body.append(buffer, n);
    EXPECT_EQ(body, "second");
    EXPECT_EQ(server.Connections(), 2u);
}

} // namespace

namespace {

struct TunnelCase {
    const char* name;
    Script proxy;
    DWORD error;
    // detail is matched with ends_with, and every string ends with "", so an empty detail checks
    // the code alone.
    std::string detail; // "" for the number's own text
};

} // namespace

// The proxy's answer to CONNECT goes through the one head parser; only a 2xx
// with nothing after its head lets TLS start.
TEST(Exchange, TunnelOpensOnlyOnA2xxWithNothingAfterIt)
{
    // The CONNECT text handed to the route; each case checks that it reached the proxy first.
    const std::string connect = "CONNECT origin.test:443 HTTP/1.0\r\nHost: origin.test:443\r\n\r\n";
    // A refusal gives 12029 with the status line at the end of the detail, control bytes shown
    // escaped. Bytes after the 200 head, a head cut short and bytes that are not HTTP give 12152.
    // A tunnel that opens onto a silent server fails within the 300 ms receive limit.
    const TunnelCase cases[] = {
        {"refused", Reply({Step::Send("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")}),
            12029, "refused the tunnel: 407 Proxy Authentication Required\n"},
        {"reason shown escaped", Reply({Step::Send("HTTP/1.0 403 No\x1b[2J\r\n\r\n")}), 12029,
            "refused the tunnel: 403 No\\x1B[2J\n"},
        {"bytes before the handshake", Reply({Step::Send("HTTP/1.0 200 OK\r\n\r\nHTTP/1.0 200 OK\r\n\r\n")}),
            12152, ""},
        {"cut inside the head", Reply({Step::Send("HTTP/1.0 200 Connection"), Step::Close()}), 12152, ""},
        {"not HTTP", Reply({Step::Send("\x16\x03\x01\x00\x05hello")}), 12152, ""},
        // After an interim reply and a 200 the handshake starts, and waits within the timeouts.
        {"tunnel then a silent server",
            Reply({Step::Send("HTTP/1.0 100 Continue\r\n\r\nHTTP/1.0 200 Connection established\r\n\r\n"),
                Step::Stall()}),
            12002, ""},
    };
    for (const auto& c : cases) {
        ScriptedServer proxy(c.proxy);
        HttpExchange exchange;
        std::optional<InetError> error;
        try {
            // The route carries the proxy's host and port, the CONNECT text and origin.test; the
            // short receive limit keeps stalled cases brief.
            exchange.Run(HttpRoute{ScriptedServer::Host(), proxy.Port(), connect, "origin.test"}, kRequest,
                Short(300));
        } catch (const InetError& e) {
            error = e;
        }
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->code, c.error) << c.name;
        EXPECT_TRUE(error->detail.ends_with(c.detail)) << c.name << ": " << error->detail;
        ASSERT_FALSE(proxy.Requests().empty()) << c.name;
        // The proxy must have received the CONNECT text at the start of its first request,
        // whatever followed.
        EXPECT_EQ(proxy.Requests()[0].substr(0, connect.size()), connect) << c.name;
    }
}
