// Names with several addresses, some of them dead or refusing, as a spooler
// meets them in the field: zarn races the addresses, so a dead one costs a
// quarter of a second, not the connect timeout. Built on loopback inside a
// network namespace of the test's own, whose hosts file gives the name its
// addresses; a dead address is a listener whose accept queue is full. Names
// that are not ASCII are reached there by their A-label.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "JobFixture.h"
#include "support/Endpoints.h"
#include "support/NetNamespace.h"
#include "support/ScriptedServer.h"
#include "support/TlsServers.h"

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kPage = PatternBytes(3, 2048);

struct Address {
    const char* address;
    EndpointState state; // Live: the server of the page, or the proxy
};

class ConnectTest : public JobTest {
protected:
    void SetUp() override
    {
        try {
            m_ns.emplace();
        } catch (const NetNamespace::Unavailable& e) {
            GTEST_SKIP() << e.what();
        }
    }

    // Gives name the addresses in the hosts file's order, all on one port,
    // each in its state; returns the port.
    std::uint16_t Build(const std::string& name, const std::vector<Address>& addresses)
    {
        std::string hosts;
        for (const Address& a : addresses) {
            hosts += std::string(a.address) + " " + name + "\n";
            if (std::string(a.address).starts_with("fd"))
                m_ns->AddAddress(a.address);
        }
        m_ns->WriteHosts(hosts);

        NetNamespace::Inside inside(*m_ns);
        std::uint16_t port = 0;
        for (const Address& a : addresses)
            if (a.state == EndpointState::Live) {
                m_server.emplace(std::vector<Script>{Script{true, {Step::Send(Reply200(kPage))}}}, a.address);
                port = m_server->Port();
            }
        for (const Address& a : addresses)
            if (a.state != EndpointState::Live)
                port = m_endpoints.emplace_back(a.state, a.address, port).Port();
        return port;
    }

    // Runs zarn inside the namespace; the time it took, start to exit.
    RunResult RunInside(RunOptions options, std::chrono::milliseconds& took)
    {
        const std::string program = options.binary.empty() ? std::string(ZarnBinary()) : options.binary;
        options.binary = m_ns->Tool();
        const auto start = Clock::now();
        RunResult r = RunZarn(m_ns->ExecArgs(program, {JobPath().string()}), options);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return r;
    }

    // SYNs dropped by the full queues, and resets sent for refused attempts.
    long long Dropped() const { return m_ns->Counter("netstat", "TcpExt", "ListenOverflows"); }
    long long Resets() const { return m_ns->Counter("snmp", "Tcp", "OutRsts"); }

    std::optional<NetNamespace> m_ns;
    std::optional<ScriptedServer> m_server;
    std::list<Endpoint> m_endpoints;
};

struct RaceCase {
    const char* name;
    std::vector<Address> addresses; // in the hosts file's order; all are tried
    unsigned error;                 // 0: the page is stored
    bool shortTimeouts;             // the build whose waits end after a second
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds within;
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RaceTest : public ConnectTest, public ::testing::WithParamInterface<RaceCase> { };

TEST_P(RaceTest, EveryAddressIsTriedWithinOneConnectTimeout)
{
    const RaceCase& c = GetParam();
    const std::uint16_t port = Build("race.test", c.addresses);
    WriteJob("http://race.test:" + std::to_string(port) + "/page");
    RunOptions options;
    if (c.shortTimeouts)
        options.binary = ShortTimeoutsBinary();
    const long long droppedBefore = Dropped();
    const long long resetsBefore = Resets();

    std::chrono::milliseconds took{};
    const RunResult r = RunInside(options, took);

    if (c.error == 0) {
        ExpectCompleted(r, 200, kPage);
    } else {
        ExpectInternetFailure(r, c.error, "");
        ExpectNoOutput();
    }
    EXPECT_GE(took.count(), c.atLeast.count());
    EXPECT_LT(took.count(), c.within.count());
    long long dead = 0;
    long long refused = 0;
    for (const Address& a : c.addresses) {
        dead += a.state == EndpointState::Dead;
        refused += a.state == EndpointState::Refused;
    }
    EXPECT_GE(Dropped() - droppedBefore, dead) << "a dead address was not tried";
    EXPECT_GE(Resets() - resetsBefore, refused) << "a refusing address was not tried";
}

using namespace std::chrono_literals;
constexpr auto Live = EndpointState::Live;
constexpr auto Refused = EndpointState::Refused;
constexpr auto Dead = EndpointState::Dead;

INSTANTIATE_TEST_SUITE_P(Addresses, RaceTest,
    ::testing::Values(RaceCase{"DeadFirst", {{"::1", Dead}, {"127.0.0.1", Live}}, 0, false, 0ms, 1000ms},
        RaceCase{"RefusedFirst", {{"::1", Refused}, {"127.0.0.1", Live}}, 0, false, 0ms, 1000ms},
        // The resolver sorts them (RFC 6724) ::1 fd00::2 fd00::3, then the
        // IPv4 ones nearest to 127.0.0.1 first; raced as ::1 127.0.0.2
        // fd00::2 127.0.0.3 fd00::3 127.0.0.4. The two dead ones cost 250 ms
        // each, the refusing ones nothing: waiting on those too takes 1.25 s.
        RaceCase{"Many",
            {{"::1", Dead}, {"fd00::2", Refused}, {"fd00::3", Refused}, {"127.0.0.2", Refused},
                {"127.0.0.3", Dead}, {"127.0.0.4", Live}},
            0, false, 0ms, 1000ms},
        // One connect timeout (a second here) for the whole race, not one per address.
        RaceCase{"AllDead", {{"::1", Dead}, {"127.0.0.1", Dead}, {"127.0.0.2", Dead}}, 12002, true, 1000ms,
            2000ms},
        RaceCase{"AllRefused", {{"::1", Refused}, {"127.0.0.1", Refused}}, 12029, false, 0ms, 1000ms}),
    ByName());

TEST_F(ConnectTest, ProxyWhoseFirstAddressIsDead)
{
    const std::uint16_t port = Build("proxy.test", {{"::1", Dead}, {"127.0.0.1", Live}});
    WriteJob("http://origin.test/page");
    RunOptions options;
    options.env = {{"http_proxy", "http://proxy.test:" + std::to_string(port)}};
    const long long droppedBefore = Dropped();

    std::chrono::milliseconds took{};
    const RunResult r = RunInside(options, took);

    ExpectCompleted(r, 200, kPage);
    EXPECT_LT(took.count(), 1000);
    EXPECT_GE(Dropped() - droppedBefore, 1) << "the dead address was not tried";
    ASSERT_EQ(m_server->Requests().size(), 1u);
    EXPECT_EQ(m_server->Requests()[0].substr(0, m_server->Requests()[0].find("\r\n")),
        "GET http://origin.test/page HTTP/1.0");
}

// bücher.test, as a user writes it (upper case here), and its A-label.
const std::string kIdnName = "B\xC3\x9C"
                             "cher.test";
const std::string kALabel = "xn--bcher-kva.test";

std::string FirstLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n"));
}

// The A-label is what the resolver and the Host line get; the echo line
// (checked by ExpectCompleted) keeps the URL as written.
TEST_F(ConnectTest, NameThatIsNotAsciiIsReachedByItsALabel)
{
    const std::string port = std::to_string(Build(kALabel, {{"127.0.0.1", Live}}));
    WriteJob("http://" + kIdnName + ":" + port + "/page");

    std::chrono::milliseconds took{};
    ExpectCompleted(RunInside({}, took), 200, kPage);
    ASSERT_EQ(m_server->Requests().size(), 1u);
    EXPECT_NE(m_server->Requests()[0].find("\r\nHost: " + kALabel + ":" + port + "\r\n"), std::string::npos)
        << m_server->Requests()[0];
}

// libidn2 is loaded for a name that is not ASCII alone.
TEST_F(ConnectTest, OnlyNamesThatAreNotAsciiLoadTheIdnLibrary)
{
    const std::string port = std::to_string(Build(kALabel, {{"127.0.0.1", Live}}));
    m_ns->WriteHosts("127.0.0.1 " + kALabel + " plain.test\n");
    RunOptions options;
    options.env = {{"LD_DEBUG", "files"}}; // the dynamic loader names each library it loads
    std::chrono::milliseconds took{};

    WriteJob("http://plain.test:" + port + "/page");
    const RunResult plain = RunInside(options, took);
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err.find("libidn2"), std::string::npos);

    WriteJob("http://" + kIdnName + ":" + port + "/page");
    const RunResult idn = RunInside(options, took);
    EXPECT_EQ(idn.exitCode, 0) << idn.err;
    EXPECT_NE(idn.err.find("libidn2"), std::string::npos);
}

TEST_F(ConnectTest, ProxyNamedWithoutAscii)
{
    const std::uint16_t port = Build("xn--prxy-hra.test", {{"127.0.0.1", Live}});
    WriteJob("http://origin.test/page");
    RunOptions options;
    options.env = {{"http_proxy", "http://pr\xC3\xB8xy.test:" + std::to_string(port)}};

    std::chrono::milliseconds took{};
    ExpectCompleted(RunInside(options, took), 200, kPage);
    ASSERT_EQ(m_server->Requests().size(), 1u);
    EXPECT_EQ(FirstLine(m_server->Requests()[0]), "GET http://origin.test/page HTTP/1.0");
}

// The entry matches in its A-label form; the proxy, if used, would refuse.
TEST_F(ConnectTest, NoProxyEntryWithoutAscii)
{
    const std::string port = std::to_string(Build("www." + kALabel, {{"127.0.0.1", Live}}));
    WriteJob("http://www." + kIdnName + ":" + port + "/page");
    RunOptions options;
    options.env = {{"http_proxy", "http://127.0.0.1:9"},
        {"no_proxy",
            "localhost, .b\xC3\xBC"
            "cher.test"}};

    std::chrono::milliseconds took{};
    ExpectCompleted(RunInside(options, took), 200, kPage);
    ASSERT_EQ(m_server->Requests().size(), 1u);
    EXPECT_EQ(FirstLine(m_server->Requests()[0]), "GET /page HTTP/1.0");
}

// SNI and the certificate check use the A-label: the certificate names only it.
TEST_F(ConnectTest, HttpsNameThatIsNotAsciiIsCheckedAsItsALabel)
{
    const TestCertificates certificates;
    m_ns->WriteHosts("127.0.0.1 " + kALabel + "\n");
    std::optional<ScriptedServer> backend;
    std::optional<TlsRelay> relay;
    {
        NetNamespace::Inside inside(*m_ns); // their threads stay inside too
        backend.emplace(Script{true, {Step::Send(Reply200(kPage))}});
        relay.emplace(
            certificates.Certificate("idn").string(), certificates.Key("idn").string(), backend->Port());
    }
    WriteJob("https://" + kIdnName + ":" + std::to_string(relay->Port()) + "/page");
    RunOptions options;
    options.env = {{"ZARN_HTTPS", "1"}, {"SSL_CERT_FILE", certificates.TrustBundle().string()}};

    std::chrono::milliseconds took{};
    ExpectCompleted(RunInside(options, took), 200, kPage);
    EXPECT_EQ(relay->ServerNames(), std::vector<std::string>{kALabel});
}

// A name that cannot be converted is refused as every URL zarn cannot use,
// with one line more that says why.
TEST_F(JobTest, NameThatCannotBeConvertedIsRefusedSayingWhy)
{
    WriteJob("http://b\xFC"
             "cher.test/page");
    const RunResult r = Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    EXPECT_EQ(r.err,
        "\nError: can only use URLs beginning with http://\n"
        "Note: the host name 'b\xFC"
        "cher.test' cannot be converted to ASCII: it is not valid UTF-8\n");
    ExpectJobKept();
    ExpectNoOutput();
}

// Without libidn2 such a name is refused, and the note names the package.
TEST_F(JobTest, NameThatIsNotAsciiWithoutTheIdnLibrary)
{
    WriteJob("http://" + kIdnName + "/page");
    RunOptions options;
    options.env = {{"LD_PRELOAD", std::string(FaultsLibrary())}, {"ZARN_FAULT_DLOPEN", "libidn2.so.0"}};
    const RunResult r = Run(options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Head());
    const std::string note = "\nError: can only use URLs beginning with http://\nNote: the host name '"
        + kIdnName + "' cannot be converted to ASCII: the IDN library libidn2.so.0 could not be loaded (";
    EXPECT_EQ(r.err.substr(0, note.size()), note) << r.err;
    EXPECT_TRUE(r.err.ends_with("); install the package libidn2-0\n")) << r.err;
    ExpectJobKept();
    ExpectNoOutput();
}

// A name server that takes queries and never answers: the lookup is bounded
// by the connect timeout (a second in this build), and the lookup still
// running is left behind without holding up or upsetting the end of the run.
TEST_F(ConnectTest, SilentNameServerIsATimeout)
{
    m_ns->WriteHosts("");
    m_ns->WriteResolverConfig("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    int silent = -1;
    bool bound = false;
    {
        NetNamespace::Inside inside(*m_ns);
        silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = silent >= 0 && ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    WriteJob("http://silent.test/page");
    RunOptions options;
    options.binary = ShortTimeoutsBinary();
    std::chrono::milliseconds took{};
    const RunResult r = bound ? RunInside(options, took) : RunResult{};
    ::close(silent);
    ASSERT_TRUE(bound) << "cannot listen on port 53 in the namespace";
    EXPECT_EQ(r.signal, 0) << r.err;
    ExpectInternetFailure(r, 12002, "");
}

} // namespace
} // namespace zarn::test
