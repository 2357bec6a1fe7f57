// https jobs, taken only with ZARN_HTTPS=1: real nginx with TLS, a TLS relay
// for what nginx will not do, the test CA appended to the system's bundle.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "JobFixture.h"
#include "ProtectedServers.h"
#include "support/CaseName.h"
#include "support/ScriptedServer.h"
#include "support/TlsServers.h"
#include "support/WaitUntil.h"

namespace zarn::test {
namespace {

class HttpsTest : public JobTest {
protected:
    static void SetUpTestSuite()
    {
        s_certificates = std::make_unique<TestCertificates>();
        s_nginx = std::make_unique<NginxTlsServer>(*s_certificates);
        s_nginx->WriteFile("empty", "");
        s_nginx->WriteFile("one", "\xff");
        s_nginx->WriteFile("big", BigPage());
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_certificates.reset();
    }

    static std::string BigPage()
    {
        std::string page(1 << 20, '\0');
        for (size_t i = 0; i < page.size(); ++i)
            page[i] = static_cast<char>((i * 7919) >> 5);
        return page;
    }

    // https on, and the trust store set as a user would: whole bundle plus test CA.
    static RunOptions Https()
    {
        RunOptions options;
        options.env = {{"ZARN_HTTPS", "1"}, {"SSL_CERT_FILE", s_certificates->TrustBundle().string()}};
        return options;
    }

    static std::string NginxUrl(const std::string& certificate, const std::string& path, const char* host = "localhost")
    {
        return "https://" + std::string(host) + ":" + std::to_string(s_nginx->TlsPort(certificate)) + path;
    }

    // nginx's SNI log once it holds line: nginx writes it as the request
    // ends, a moment after the reply.
    static std::vector<std::string> SniLogWith(const std::string& line)
    {
        std::vector<std::string> log;
        WaitUntil([&] {
            log = s_nginx->SniLog();
            return std::find(log.begin(), log.end(), line) != log.end();
        });
        return log;
    }

    // An output file already there, which a failed job must leave as it is.
    void WriteOldOutput() const { WriteBytes(OutPath(), "old output"); }
    void ExpectOldOutput() const
    {
        EXPECT_EQ(ReadBytes(OutPath()), std::optional<std::string>("old output"));
    }

    inline static std::unique_ptr<TestCertificates> s_certificates;
    inline static std::unique_ptr<NginxTlsServer> s_nginx;
};

class HttpsOffTest : public JobTest, public ::testing::WithParamInterface<std::optional<std::string>> { };

// Without ZARN_HTTPS=1 exactly, an https URL is refused as it always was, before
// any connection, with a note that says how https is turned on.
TEST_P(HttpsOffTest, HttpsIsRefusedWithNoConnection)
{
    ScriptedServer server(Script{true, {Step::Send(Reply200("never"))}});
    WriteJob("https://127.0.0.1:" + std::to_string(server.Port()) + "/");
    RunOptions options;
    if (GetParam())
        options.env = {{"ZARN_HTTPS", *GetParam()}};
    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err,
        "\nError: can only use URLs beginning with http://\n"
        "Note: https is off; ZARN_HTTPS=1 in the environment turns it on\n");
    EXPECT_EQ(server.Connections(), 0u);
    ExpectJobKept();
    ExpectNoOutput();
}

INSTANTIATE_TEST_SUITE_P(Settings, HttpsOffTest,
    ::testing::Values(std::nullopt, std::optional<std::string>(""), std::optional<std::string>("0"),
        std::optional<std::string>("true"), std::optional<std::string>("1 "), std::optional<std::string>("01")),
    [](const auto& c) { return CaseName(c.param ? "set_" + *c.param : "unset", c.index); });

// Other schemes stay refused with https on.
TEST_F(HttpsTest, OtherSchemesStayRefused)
{
    WriteJob("ftp://127.0.0.1/file");
    RunResult r = Run(Https());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\nError: can only use URLs beginning with http://\n");
    ExpectJobKept();
}

class HttpsPageTest : public HttpsTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(HttpsPageTest, PageIsStoredByteForByte)
{
    const std::string name = GetParam();
    WriteJob(NginxUrl("good", "/" + name));
    const std::string body = name == "empty" ? "" : name == "one" ? "\xff" : BigPage();
    ExpectCompleted(Run(Https()), 200, body);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HttpsPageTest, ::testing::Values("empty", "one", "big"),
    [](const auto& c) { return CaseName(c.param, c.index); });

struct FaultCase {
    const char* name;
    const char* certificate; // the port of NginxTlsServer that presents it
    unsigned code;
};

class CertificateFaultTest : public HttpsTest, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(CertificateFaultTest, FailsWithItsNumberAndKeepsTheJob)
{
    WriteJob(NginxUrl(GetParam().certificate, "/one"));
    WriteOldOutput();
    ExpectInternetFailure(Run(Https()), GetParam().code, "");
    ExpectOldOutput();
}

INSTANTIATE_TEST_SUITE_P(Faults, CertificateFaultTest,
    ::testing::Values(FaultCase{"UnknownIssuer", "selfsigned", 12045}, FaultCase{"OtherName", "other", 12038},
        FaultCase{"Expired", "expired", 12037}, FaultCase{"NotYetValid", "future", 12037},
        FaultCase{"WrongPurpose", "clientonly", 12169}, FaultCase{"OnlyTls11", "tls11", 12157},
        FaultCase{"KeyUsageWithoutSigning", "nodigsig", 12169}, FaultCase{"SignerNotACa", "notca", 12169},
        FaultCase{"SignerWithoutCertSign", "nocertsign", 12169}, FaultCase{"ChainTooLong", "toolong", 12169}),
    [](const auto& c) { return std::string(c.param.name); });

// A key too weak is refused wherever it is in the chain, as nginx will not serve one.
TEST_F(HttpsTest, WeakKeysAreACertificateFault)
{
    ScriptedServer backend(Script{true, {Step::Send(Reply200("never"))}});
    for (const std::string& name : TestCertificates::WeakNames()) {
        TlsRelay relay(s_certificates->Certificate(name), s_certificates->Key(name), backend.Port());
        WriteJob("https://localhost:" + std::to_string(relay.Port()) + "/");
        ExpectInternetFailure(Run(Https()), 12169, "");
    }
    EXPECT_EQ(backend.Connections(), 0u);
}

// Without the test CA the good certificate leads nowhere trusted.
TEST_F(HttpsTest, SystemBundleAloneDoesNotTrustTheTestCa)
{
    WriteJob(NginxUrl("good", "/one"));
    RunOptions options;
    // A file named alone: no folder is read.
    options.env = {{"ZARN_HTTPS", "1"}, {"SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt"}};
    ExpectInternetFailure(Run(options), 12045, "");
}

// With neither SSL_CERT_FILE nor SSL_CERT_DIR, the folder /etc/ssl/certs is
// read after the bundle: here a folder of its own mounted there for the run,
// with the system's bundle and, only as a file of its own, the test CA.
TEST_F(HttpsTest, TheSystemFolderIsReadAfterTheBundle)
{
    if (::access("/usr/bin/unshare", X_OK) != 0 || ::geteuid() != 0)
        GTEST_SKIP() << "needs root and unshare (util-linux) for a mount namespace";
    const std::filesystem::path certs = Folder() / "certs";
    std::filesystem::create_directory(certs);
    std::filesystem::copy_file("/etc/ssl/certs/ca-certificates.crt", certs / "ca-certificates.crt");
    std::filesystem::copy_file(s_certificates->CaCertificate(), certs / "zarn-test-ca.pem");
    WriteJob(NginxUrl("good", "/one"));
    RunOptions options;
    options.env = {{"ZARN_HTTPS", "1"}};
    options.binary = "/usr/bin/unshare";
    const std::string inside = "mount --bind \"$0\" /etc/ssl/certs && exec \"$1\" \"$2\"";
    ExpectCompleted(RunZarn({"--mount", "--propagation", "private", "sh", "-c", inside, certs.string(),
                        std::string(ZarnBinary()), JobPath().string()},
                        options),
        200, "\xff");
}

// What the trust store could not give is told, in lines of their own before
// the job's own, once per run though a 401 makes the job read it twice; names
// are shown with their control bytes escaped.
TEST_F(HttpsTest, TrustStoreProblemsAreToldOnce)
{
    const std::filesystem::path damaged = Folder() / "bad\x1bstore.crt";
    const std::string block = "-----BEGIN CERTIFICATE-----\nMII*\n-----END CERTIFICATE-----\n";
    WriteBytes(damaged, block + *ReadBytes(s_certificates->TrustBundle()) + block);
    const std::filesystem::path system = Folder() / "system";
    std::filesystem::create_directory(system);
    std::filesystem::copy_file("/etc/ssl/certs/ca-certificates.crt", system / "ca-certificates.crt");
    const std::string missing = (Folder() / "missing.crt").string();
    const std::filesystem::path netrc = Folder() / "netrc";
    WriteBytes(netrc, "machine localhost login a password b\n");
    std::filesystem::permissions(netrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::string challenge = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
    ScriptedServer backend({Script{true, {Step::Send(challenge), Step::Close()}},
        Script{true, {Step::Send(Reply200("ok")), Step::Close()}}});
    TlsRelay relay(s_certificates->Certificate("good"), s_certificates->Key("good"), backend.Port());
    WriteJob("https://localhost:" + std::to_string(relay.Port()) + "/");
    RunOptions options;
    options.env = {{"ZARN_HTTPS", "1"}, {"SSL_CERT_FILE", damaged.string()}, {"NETRC", netrc.string()}};
    RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(backend.Requests().size(), 2u);
    EXPECT_EQ(r.err, "\nWarning: " + (Folder() / "bad\\x1Bstore.crt").string() + ": a damaged certificate in it is skipped\n");
    EXPECT_EQ(ReadBytes(OutPath()), std::optional<std::string>("ok"));

    // A file named but missing beside a folder that does not trust the server.
    WriteJob(NginxUrl("good", "/one"));
    options.env = {{"ZARN_HTTPS", "1"}, {"SSL_CERT_FILE", missing}, {"SSL_CERT_DIR", system.string()}};
    r = Run(options);
    EXPECT_EQ(r.exitCode, 2);
    ExpectJobKept();
    EXPECT_EQ(r.err, "\nWarning: " + missing + " (named by SSL_CERT_FILE) cannot be read; not used\n"
            "Error: (12045) The server's certificate does not lead to a trusted certificate authority.\n\n");

    // Nothing readable at all: the report names the store too, escaped as the warning.
    options.env = {{"ZARN_HTTPS", "1"}, {"SSL_CERT_FILE", missing + "\x1b[31m"}};
    r = Run(options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "\nWarning: " + missing + "\\x1B[31m (named by SSL_CERT_FILE) cannot be read; not used\n"
            "Error: (12045) The server's certificate cannot be checked: the trust store " + missing
            + "\\x1B[31m cannot be read\n\n");
}

TEST_F(HttpsTest, PlainHttpServerOnTheHttpsPortIs12157)
{
    WriteJob("https://localhost:" + std::to_string(s_nginx->Port()) + "/one");
    WriteOldOutput();
    ExpectInternetFailure(Run(Https()), 12157, "");
    ExpectOldOutput();
}

TEST_F(HttpsTest, SniNamesTheHostAndNeverAnAddress)
{
    WriteJob(NginxUrl("good", "/one?by-name"));
    ExpectCompleted(Run(Https()), 200, "\xff");
    WriteJob(NginxUrl("good", "/one?by-address", "127.0.0.1"));
    ExpectCompleted(Run(Https()), 200, "\xff");

    const std::string port = std::to_string(s_nginx->TlsPort("good"));
    const std::string byName = port + " localhost \"GET /one?by-name HTTP/1.0\"";
    const std::string byAddress = port + " - \"GET /one?by-address HTTP/1.0\"";
    const std::vector<std::string> log = SniLogWith(byAddress);
    EXPECT_NE(std::find(log.begin(), log.end(), byName), log.end()) << ::testing::PrintToString(log);
    EXPECT_NE(std::find(log.begin(), log.end(), byAddress), log.end()) << ::testing::PrintToString(log);
}

struct CutCase {
    const char* name;
    const char* reply;  // what the server sends before it closes
    TlsEnd end;         // how TLS ends
    std::optional<std::string> body; // stored when complete, else the job fails with code
    unsigned code = 12030;
};

class TruncationTest : public HttpsTest, public ::testing::WithParamInterface<CutCase> { };

// Over TLS only close_notify ends a body framed by the connection's end.
TEST_P(TruncationTest, BodyEndsOnlyWhereTheServerSaysSo)
{
    const CutCase& c = GetParam();
    ScriptedServer backend(Script{true, {Step::Send(c.reply), Step::Close()}});
    TlsRelay relay(s_certificates->Certificate("good"), s_certificates->Key("good"), backend.Port(), c.end);
    WriteJob("https://localhost:" + std::to_string(relay.Port()) + "/");
    WriteOldOutput();
    RunResult r = Run(Https());
    if (c.body) {
        ExpectCompleted(r, 200, *c.body);
    } else {
        ExpectInternetFailure(r, c.code, c.code == 12030 ? StatusLine(200) : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, TruncationTest,
    ::testing::Values(
        CutCase{"ByCloseWithCloseNotify", "HTTP/1.0 200 OK\r\n\r\nwhole body", TlsEnd::CloseNotify, "whole body"},
        CutCase{"ByCloseWithoutCloseNotify", "HTTP/1.0 200 OK\r\n\r\nwhole body?", TlsEnd::Bare, std::nullopt},
        CutCase{"ByCloseInsideARecord", "HTTP/1.0 200 OK\r\n\r\nwhole body?", TlsEnd::InsideRecord, std::nullopt},
        CutCase{"LengthCutWithCloseNotify", "HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\nhalf",
            TlsEnd::CloseNotify, std::nullopt},
        CutCase{"LengthCutInsideARecord", "HTTP/1.0 200 OK\r\nContent-Length: 200\r\n\r\nhalf",
            TlsEnd::InsideRecord, std::nullopt},
        CutCase{"LengthWholeWithoutCloseNotify", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nwhole", TlsEnd::Bare,
            "whol"},
        CutCase{"ChunkedCutWithCloseNotify", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nhalf\r\n",
            TlsEnd::CloseNotify, std::nullopt},
        // Inside the head: an end with close_notify is an incomplete reply as
        // over http; a bare close is a cut, as a reset is.
        CutCase{"HeadCutWithCloseNotify", "HTTP/1.0 200 OK\r\nContent-", TlsEnd::CloseNotify, std::nullopt, 12152},
        CutCase{"HeadCutWithoutCloseNotify", "HTTP/1.0 200 OK\r\nContent-", TlsEnd::Bare, std::nullopt, 12031},
        CutCase{"HeadCutInsideARecord", "HTTP/1.0 200 OK\r\nContent-", TlsEnd::InsideRecord, std::nullopt, 12031}),
    [](const auto& c) { return std::string(c.param.name); });

class HttpsDigestTest : public ProtectedServersTest { };

// The prompt and its one resend work as over http, through TLS to lighttpd.
TEST_F(HttpsDigestTest, DigestAnsweredAtTheTerminal)
{
    TestCertificates certificates;
    TlsRelay relay(certificates.Certificate("good"), certificates.Key("good"), s_lighttpd->Port());
    WriteJob("https://localhost:" + std::to_string(relay.Port()) + "/digest/page.bin");
    RunOptions options;
    options.env = {{"ZARN_HTTPS", "1"}, {"SSL_CERT_FILE", certificates.TrustBundle().string()}};
    const Protected target = Target(Scheme::Digest);
    RunResult r = Answer(target.user, target.password, options);
    EXPECT_EQ(r.exitCode, 0) << r.terminal << r.err;
    EXPECT_EQ(r.out, Head() + StatusLine(200));
    EXPECT_EQ(ReadBytes(OutPath()), std::optional<std::string>(std::string(kProtectedPage)));
    EXPECT_EQ(r.terminal.find(target.password), std::string::npos) << r.terminal;
    ExpectJobDeleted();
}

struct SquidCase {
    const char* name;
    SquidOptions squid;
    const char* userInfo; // in https_proxy
};

class SquidTunnelTest : public HttpsTest, public ::testing::WithParamInterface<SquidCase> { };

// Through squid the page comes through a CONNECT tunnel, with SNI as direct.
TEST_P(SquidTunnelTest, PageComesThroughTheTunnel)
{
    const SquidCase& c = GetParam();
    SquidServer squid(c.squid);
    const std::string target = std::string("/one?via-squid-") + c.name;
    WriteJob(NginxUrl("good", target));
    RunOptions options = Https();
    options.env.emplace_back("https_proxy", "http://" + std::string(c.userInfo) + "127.0.0.1:" + std::to_string(squid.Port()));
    ExpectCompleted(Run(options), 200, "\xff");

    const std::string port = std::to_string(s_nginx->TlsPort("good"));
    // squid logs a tunnel as it closes, which may be after zarn has gone.
    const std::string tunnel = "CONNECT localhost:" + port + " 200";
    std::vector<std::string> proxied;
    WaitUntil([&] {
        proxied = squid.AccessLog();
        return std::find(proxied.begin(), proxied.end(), tunnel) != proxied.end();
    });
    EXPECT_NE(std::find(proxied.begin(), proxied.end(), tunnel), proxied.end())
        << ::testing::PrintToString(proxied);
    const std::string bySni = port + " localhost \"GET " + target + " HTTP/1.0\"";
    const std::vector<std::string> log = SniLogWith(bySni);
    EXPECT_NE(std::find(log.begin(), log.end(), bySni), log.end()) << ::testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(Proxies, SquidTunnelTest,
    ::testing::Values(SquidCase{"Open", {}, ""}, SquidCase{"WithCredentials", {"puser", "p@ss:w"}, "puser:p%40ss%3Aw@"}),
    [](const auto& c) { return std::string(c.param.name); });

// A proxy that wants credentials it was not given refuses the tunnel: an
// error naming the proxy's answer, not a status line for the page.
TEST_F(HttpsTest, SquidWithoutItsCredentialsRefusesTheTunnel)
{
    SquidServer squid(SquidOptions{"puser", "ppass"});
    WriteJob(NginxUrl("good", "/one"));
    WriteOldOutput();
    RunOptions options = Https();
    options.env.emplace_back("https_proxy", "http://127.0.0.1:" + std::to_string(squid.Port()));
    RunResult r = Run(options);
    ExpectInternetFailure(r, 12029, "");
    EXPECT_EQ(r.err,
        "\nError: (12029) The proxy 127.0.0.1:" + std::to_string(squid.Port())
            + " refused the tunnel: 407 Proxy Authentication Required\n\n");
    ExpectOldOutput();
}

TEST_F(HttpsTest, RefusedTunnelIsAnErrorAndTheProxySeesOnlyWhereTo)
{
    ScriptedServer proxy(Script{true, {Step::Send("HTTP/1.0 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope")}});
    WriteJob("https://origin.example:8443/secret/page?q=1");
    RunOptions options = Https();
    options.env.emplace_back("https_proxy", "http://pu:pw@127.0.0.1:" + std::to_string(proxy.Port()));
    RunResult r = Run(options);
    ExpectInternetFailure(r, 12029, "");
    EXPECT_EQ(r.err, "\nError: (12029) The proxy 127.0.0.1:" + std::to_string(proxy.Port())
            + " refused the tunnel: 403 Forbidden\n\n");
    ExpectNoOutput();
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0],
        "CONNECT origin.example:8443 HTTP/1.0\r\nHost: origin.example:8443\r\nUser-Agent: ZARN - MFC Sample App\r\n"
        "Proxy-Authorization: Basic cHU6cHc=\r\n\r\n");
}

// https takes its proxy from https_proxy alone, and no_proxy applies as for http.
TEST_F(HttpsTest, HttpProxyIsNotUsedAndNoProxyBypasses)
{
    ScriptedServer proxy(Script{true, {Step::Send("HTTP/1.0 403 Forbidden\r\n\r\n")}});
    WriteJob(NginxUrl("good", "/one"));
    RunOptions options = Https();
    options.env.emplace_back("http_proxy", proxy.Url(""));
    ExpectCompleted(Run(options), 200, "\xff");

    WriteJob(NginxUrl("good", "/one"));
    options.env.emplace_back("https_proxy", proxy.Url(""));
    options.env.emplace_back("no_proxy", "localhost");
    ExpectCompleted(Run(options), 200, "\xff");
    EXPECT_EQ(proxy.Connections(), 0u);
}

// An unusable https_proxy fails https jobs, naming it, and touches no http job.
TEST_F(HttpsTest, UnusableHttpsProxyFailsOnlyHttpsJobs)
{
    WriteJob(NginxUrl("good", "/one"));
    RunOptions options = Https();
    options.env.emplace_back("https_proxy", "https://127.0.0.1:3128");
    RunResult r = Run(options);
    ExpectInternetFailure(r, 12005, "");
    EXPECT_EQ(r.err, "\nError: (12005) The proxy setting https_proxy='https://127.0.0.1:3128' is not a usable http URL\n\n");

    WriteJob(s_nginx->Url("/one"));
    ExpectCompleted(Run(options), 200, "\xff");
}

// GnuTLS is loaded by https jobs alone: a plain http job, https on or off, costs what it did.
TEST_F(HttpsTest, OnlyHttpsJobsLoadGnuTls)
{
    RunOptions options = Https();
    options.env.emplace_back("LD_DEBUG", "files"); // the dynamic loader names each library it loads
    WriteJob(s_nginx->Url("/one"));
    RunResult plain = Run(options);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err.find("libgnutls"), std::string::npos);

    WriteJob(NginxUrl("good", "/one"));
    RunResult secure = Run(options);
    EXPECT_EQ(secure.exitCode, 0) << secure.err;
    EXPECT_NE(secure.err.find("libgnutls"), std::string::npos);
}

} // namespace
} // namespace zarn::test
