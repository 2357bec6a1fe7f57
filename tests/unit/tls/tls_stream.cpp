#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "compat/InetError.h"
#include "support/ScriptedServer.h"
#include "support/TlsServers.h"
#include "support/WaitUntil.h"
#include "net/Socket.h"
#include "tls/ServerChain.h"
#include "tls/TlsStream.h"

using namespace zarn;
using namespace zarn::test;

namespace {

namespace fs = std::filesystem;

Timeouts Waits(int ms = 5000)
{
    Timeouts t;
    t.connectMs = ms;
    t.sendMs = ms;
    t.receiveMs = ms;
    return t;
}

// A TCP connection to 127.0.0.1:port, the stream TLS goes over.
std::unique_ptr<TcpConnection> Tcp(std::uint16_t port, const Timeouts& waits)
{
    auto tcp = std::make_unique<TcpConnection>();
    tcp->Connect("127.0.0.1", port, waits);
    return tcp;
}

struct Fetched {
    std::string reply;              // head and body as received
    std::optional<DWORD> error;     // from Handshake, SendAll or ReceiveSome
    std::string detail;
    int version = 0;
};

constexpr DWORD kCut = ERROR_INTERNET_CONNECTION_ABORTED;

// One GET over TLS, read until the server's close_notify.
Fetched Get(std::uint16_t port, const std::string& host, const std::string& target = "/", Timeouts waits = Waits())
{
    Fetched f;
    const auto tcp = Tcp(port, waits);
    TlsStream tls;
    try {
        tls.Handshake(*tcp, host);
        f.version = tls.ProtocolVersion();
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
        tls.SendAll(request.data(), request.size());
        std::vector<char> buffer(7000); // not a multiple of the record size
        while (size_t n = tls.ReceiveSome(buffer.data(), buffer.size(), kCut))
            f.reply.append(buffer.data(), n);
        EXPECT_EQ(tls.ReceiveSome(buffer.data(), buffer.size(), kCut), 0u); // the end stays the end
    } catch (const InetError& e) {
        f.error = e.code;
        f.detail = e.detail;
    }
    return f;
}

std::string Body(const std::string& reply)
{
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Sets or clears an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class TlsStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_certificates = new TestCertificates;
        s_nginx = new NginxTlsServer(*s_certificates);
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        delete s_certificates;
    }

    static TestCertificates& Certificates() { return *s_certificates; }
    static NginxTlsServer& Nginx() { return *s_nginx; }

    // The whole system bundle with the test CA: a trust store as users have it.
    ScopedEnv m_file{"SSL_CERT_FILE", Certificates().TrustBundle().string()};
    ScopedEnv m_dir{"SSL_CERT_DIR", std::nullopt};

private:
    static inline TestCertificates* s_certificates = nullptr;
    static inline NginxTlsServer* s_nginx = nullptr;
};

TEST_F(TlsStreamTest, BodiesArriveByteForByte)
{
    for (const size_t size : {size_t{0}, size_t{1}, size_t{1024 * 1024}}) {
        const std::string name = "body-" + std::to_string(size);
        const std::string content = PatternBytes(size, size);
        Nginx().WriteFile(name, content);
        const Fetched f = Get(Nginx().TlsPort("good"), "localhost", "/" + name);
        ASSERT_FALSE(f.error) << size << " bytes: " << *f.error << " " << f.detail;
        EXPECT_EQ(f.reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << f.reply.substr(0, 100);
        const std::string body = Body(f.reply);
        EXPECT_EQ(body.size(), size);
        EXPECT_TRUE(body == content) << size << " bytes differ";
    }
}

TEST_F(TlsStreamTest, SpeaksTls13AndTls12ButNothingOlder)
{
    Nginx().WriteFile("v", "v");
    const Fetched modern = Get(Nginx().TlsPort("good"), "localhost", "/v");
    ASSERT_FALSE(modern.error) << modern.detail;
    EXPECT_EQ(modern.version, 13);

    const Fetched older = Get(Nginx().TlsPort("tls12"), "localhost", "/v");
    ASSERT_FALSE(older.error) << older.detail;
    EXPECT_EQ(older.version, 12);
    EXPECT_EQ(Body(older.reply), "v");

    const Fetched ancient = Get(Nginx().TlsPort("tls11"), "localhost", "/v");
    EXPECT_EQ(ancient.error, ERROR_INTERNET_SECURITY_CHANNEL_ERROR) << ancient.detail;
}

TEST_F(TlsStreamTest, EachCertificateFaultHasItsNumber)
{
    struct Case {
        const char* certificate;
        const char* host;
        DWORD expected; // 0: trusted
    };
    const Case cases[] = {
        {"good", "localhost", 0},
        {"good", "LocalHost.", 0},  // names compare without case, a final dot is the same name
        {"good", "127.0.0.1", 0},   // an address matches an IP entry
        {"good", "[::1]", ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {"good", "127.0.0.2", ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {"good", "other.example", ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {"other", "localhost", ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {"other", "other.example", 0},
        {"expired", "localhost", ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {"future", "localhost", ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {"selfsigned", "localhost", ERROR_INTERNET_INVALID_CA},
        {"clientonly", "localhost", ERROR_INTERNET_SEC_INVALID_CERT},
        {"rsa2048", "localhost", 0},
        // Found by GnuTLS in the handshake as it uses the key: still the certificate's fault.
        {"nodigsig", "localhost", ERROR_INTERNET_SEC_INVALID_CERT},
        // A signer that is not a CA, either way, has one number.
        {"notca", "localhost", ERROR_INTERNET_SEC_INVALID_CERT},
        {"nocertsign", "localhost", ERROR_INTERNET_SEC_INVALID_CERT},
        {"longest", "localhost", 0},
        {"toolong", "localhost", ERROR_INTERNET_SEC_INVALID_CERT},
    };
    Nginx().WriteFile("c", "c");
    for (const Case& c : cases) {
        const Fetched f = Get(Nginx().TlsPort(c.certificate), c.host, "/c");
        if (c.expected == 0) {
            EXPECT_FALSE(f.error) << c.certificate << " as " << c.host << ": " << f.error.value_or(0);
            EXPECT_EQ(Body(f.reply), "c") << c.certificate << " as " << c.host;
        } else {
            EXPECT_EQ(f.error, c.expected) << c.certificate << " as " << c.host << ": " << f.detail;
            EXPECT_EQ(f.reply, "") << c.certificate << " as " << c.host;
        }
    }
}

TEST_F(TlsStreamTest, FaultsSayWhatIsWrong)
{
    struct Case {
        const char* certificate;
        std::string detail;
    };
    const Case cases[] = {
        {"nodigsig", "Key usage violation"},
        {"toolong", "chain is too long: more than " + std::to_string(kMaxServerChain) + " certificates"},
    };
    for (const Case& c : cases) {
        const Fetched f = Get(Nginx().TlsPort(c.certificate), "localhost");
        EXPECT_NE(f.detail.find(c.detail), std::string::npos) << c.certificate << ": " << f.detail;
    }
}

TEST_F(TlsStreamTest, WeakKeysAreRefusedAnywhereInTheChain)
{
    ScriptedServer backend(Script{true, {Step::Send(Reply200("x")), Step::Close()}});
    for (const std::string& name : TestCertificates::WeakNames()) {
        TlsRelay relay(Certificates().Certificate(name), Certificates().Key(name), backend.Port());
        const Fetched f = Get(relay.Port(), "localhost");
        EXPECT_EQ(f.error, ERROR_INTERNET_SEC_INVALID_CERT) << name << ": " << f.detail;
        EXPECT_EQ(f.reply, "") << name;
    }
}

TEST_F(TlsStreamTest, TrustComesFromTheConfiguredStore)
{
    const fs::path folder = Certificates().Folder() / "store";
    fs::create_directories(folder);
    fs::copy_file(Certificates().CaCertificate(), folder / "test-ca.pem", fs::copy_options::overwrite_existing);
    const std::string missing = (Certificates().Folder() / "missing").string();

    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::optional<std::string> dir;
        DWORD expected;
    };
    const Case cases[] = {
        {"system bundle alone", std::string("/etc/ssl/certs/ca-certificates.crt"), std::nullopt,
            ERROR_INTERNET_INVALID_CA},
        {"neither set: the system bundle", std::nullopt, std::nullopt, ERROR_INTERNET_INVALID_CA},
        {"a folder", std::nullopt, folder.string(), 0},
        {"folders, the first missing", std::nullopt, missing + ":" + folder.string(), 0},
        {"file and folder", std::string("/etc/ssl/certs/ca-certificates.crt"), folder.string(), 0},
        {"a file that is not there", missing, std::nullopt, ERROR_INTERNET_INVALID_CA},
        {"a folder as the file", folder.string(), std::nullopt, ERROR_INTERNET_INVALID_CA},
    };
    Nginx().WriteFile("t", "t");
    for (const Case& c : cases) {
        ScopedEnv file("SSL_CERT_FILE", c.file);
        ScopedEnv dir("SSL_CERT_DIR", c.dir);
        const Fetched f = Get(Nginx().TlsPort("good"), "localhost", "/t");
        if (c.expected == 0) {
            EXPECT_FALSE(f.error) << c.what << ": " << f.detail;
        } else {
            EXPECT_EQ(f.error, c.expected) << c.what;
        }
    }
    // A store that cannot be read is named, not mistaken for an untrusted server.
    ScopedEnv file("SSL_CERT_FILE", missing);
    const Fetched f = Get(Nginx().TlsPort("good"), "localhost", "/t");
    EXPECT_NE(f.detail.find(missing), std::string::npos) << f.detail;
}

// More certificates share the CA's name than are handed to GnuTLS at once,
// the CA itself last: none may be left out.
TEST_F(TlsStreamTest, ACrowdOfNamesakesNeverHidesTheRoot)
{
    ScopedEnv file("SSL_CERT_FILE", Certificates().CrowdedBundle().string());
    Nginx().WriteFile("crowd", "c");
    const Fetched trusted = Get(Nginx().TlsPort("good"), "localhost", "/crowd");
    EXPECT_FALSE(trusted.error) << trusted.detail;
    EXPECT_EQ(Body(trusted.reply), "c");
    // The fault found with the CA, not the namesakes' "no signer".
    const Fetched expired = Get(Nginx().TlsPort("expired"), "localhost", "/crowd");
    EXPECT_EQ(expired.error, ERROR_INTERNET_SEC_CERT_DATE_INVALID) << expired.detail;
}

TEST_F(TlsStreamTest, SniNamesTheHostButNeverAnAddress)
{
    Nginx().WriteFile("sni-name", "n");
    Nginx().WriteFile("sni-address", "a");
    ASSERT_FALSE(Get(Nginx().TlsPort("good"), "localhost", "/sni-name").error);
    ASSERT_FALSE(Get(Nginx().TlsPort("good"), "127.0.0.1", "/sni-address").error);
    const std::string port = std::to_string(Nginx().TlsPort("good"));
    const std::string byName = port + " localhost \"GET /sni-name HTTP/1.0\"";
    const std::string byAddress = port + " - \"GET /sni-address HTTP/1.0\"";
    // nginx writes its log as each request ends, a moment after the reply.
    std::vector<std::string> log;
    WaitUntil([&] {
        log = Nginx().SniLog();
        return std::find(log.begin(), log.end(), byName) != log.end()
            && std::find(log.begin(), log.end(), byAddress) != log.end();
    });
    EXPECT_NE(std::find(log.begin(), log.end(), byName), log.end()) << ::testing::PrintToString(log);
    EXPECT_NE(std::find(log.begin(), log.end(), byAddress), log.end()) << ::testing::PrintToString(log);
}

TEST_F(TlsStreamTest, SniIsTheNameAsWrittenWithoutAFinalDot)
{
    ScriptedServer backend(Script{true, {Step::Send(Reply200("x")), Step::Close()}});
    TlsRelay relay(Certificates().Certificate("good"), Certificates().Key("good"), backend.Port());
    // Every address form the resolver takes as a literal counts as one.
    const char* hosts[] = {"LocalHost.", "127.0.0.1", "127.1", "[::1]", "[::ffff:127.0.0.1]"};
    for (const char* host : hosts)
        Get(relay.Port(), host);
    const std::vector<std::string> expected{"LocalHost", "", "", "", ""};
    // The relay notes a refused handshake a moment after the client has gone.
    WaitUntil([&] { return relay.ServerNames().size() >= expected.size(); });
    EXPECT_EQ(relay.ServerNames(), expected);
}

TEST_F(TlsStreamTest, APeerThatDoesNotSpeakTlsIs12157AndAReset12031)
{
    // nginx's plain http port answers the ClientHello with a 400 and closes.
    const Fetched nginx = Get(Nginx().Port(), "localhost");
    EXPECT_EQ(nginx.error, ERROR_INTERNET_SECURITY_CHANNEL_ERROR) << nginx.detail;

    struct Case {
        const char* what;
        Step step;
        DWORD expected;
    };
    const Case cases[] = {
        // A server that speaks first, as some plain protocols do.
        {"plain text first", Step::Send(Reply200("hello")), ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
        // Below TLS: the number a reset has everywhere else.
        {"a reset at once", Step::Reset(), ERROR_INTERNET_CONNECTION_RESET},
    };
    for (const Case& c : cases) {
        ScriptedServer server(Script{false, {c.step, Step::Close()}});
        const Fetched f = Get(server.Port(), "localhost");
        EXPECT_EQ(f.error, c.expected) << c.what << ": " << f.detail;
    }
}

TEST_F(TlsStreamTest, OnlyCloseNotifyEndsTheStream)
{
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + PatternBytes(0, 100000);
    for (const TlsEnd end : {TlsEnd::CloseNotify, TlsEnd::Bare, TlsEnd::InsideRecord}) {
        ScriptedServer backend(Script{true, {Step::Send(reply), Step::Close()}});
        TlsRelay relay(Certificates().Certificate("good"), Certificates().Key("good"), backend.Port(), end);
        const Fetched f = Get(relay.Port(), "localhost");
        if (end == TlsEnd::CloseNotify) {
            EXPECT_FALSE(f.error) << f.detail;
            EXPECT_TRUE(f.reply == reply);
        } else {
            // Everything came, but nothing says it was all: a body framed by
            // the end of the connection could have been cut. A record cut
            // short is the same cut, not a fault of the channel.
            EXPECT_EQ(f.error, kCut) << static_cast<int>(end) << ": " << f.detail;
            EXPECT_TRUE(f.reply == reply) << static_cast<int>(end);
        }
    }
}

TEST_F(TlsStreamTest, AResetInsideTheDataThrowsTheCallersCode)
{
    ScriptedServer backend(Script{true, {Step::Send("HTTP/1.0 200 OK\r\n\r\npartial"), Step::Pause(100), Step::Reset()}});
    TlsRelay relay(Certificates().Certificate("good"), Certificates().Key("good"), backend.Port());
    const Fetched f = Get(relay.Port(), "localhost");
    EXPECT_EQ(f.error, kCut);
}

TEST_F(TlsStreamTest, StallsEndWithTimeout)
{
    // Silent from the start: each wait of the handshake is bounded by the connection's receive timeout.
    ScriptedServer silent(Script{false, {Step::Stall()}});
    Timeouts handshake = Waits();
    handshake.receiveMs = 300;
    const Fetched h = Get(silent.Port(), "localhost", "/", handshake);
    EXPECT_EQ(h.error, ERROR_INTERNET_TIMEOUT);

    // Silent after the handshake: each read waits at most the receive timeout.
    ScriptedServer backend(Script{true, {Step::Send("HTTP/1.0 200 OK\r\n\r\nsome"), Step::Stall()}});
    TlsRelay relay(Certificates().Certificate("good"), Certificates().Key("good"), backend.Port());
    Timeouts read = Waits();
    read.receiveMs = 300;
    const Fetched r = Get(relay.Port(), "localhost", "/", read);
    EXPECT_EQ(r.error, ERROR_INTERNET_TIMEOUT);
    EXPECT_EQ(r.reply, "HTTP/1.0 200 OK\r\n\r\nsome");
}

TEST_F(TlsStreamTest, CloseSendsCloseNotify)
{
    ScriptedServer backend(Script{true, {Step::Stall()}});
    TlsRelay relay(Certificates().Certificate("good"), Certificates().Key("good"), backend.Port());
    {
        const auto tcp = Tcp(relay.Port(), Waits());
        TlsStream tls;
        tls.Handshake(*tcp, "localhost");
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        tls.SendAll(request.data(), request.size());
        tls.Close();
        EXPECT_FALSE(tls.IsOpen());
        char byte = 0;
        EXPECT_THROW(tls.ReceiveSome(&byte, 1, kCut), InetError); // closed: 6
        // The relay sees the close_notify once it reads past the request, and
        // the backend has the request only once the relay has passed it on.
        WaitUntil([&] { return relay.CloseNotifies() > 0 && !backend.Requests().empty(); });
    }
    EXPECT_EQ(relay.CloseNotifies(), 1u);
    EXPECT_EQ(backend.Requests().size(), 1u);
}

} // namespace
