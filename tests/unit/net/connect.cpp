// The race over a host's addresses: the order they are tried in, and which
// attempt wins against loopback endpoints that accept, refuse or never answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/Connect.h"
#include "compat/InetError.h"
#include "support/Endpoints.h"
#include "support/WaitUntil.h"

using namespace zarn;
using namespace zarn::test;

namespace {

// Resolver results of our own, linked in the order given.
class AddressList {
public:
    void Add(int family, const sockaddr* address = nullptr, socklen_t length = 0)
    {
        addrinfo& ai = m_nodes.emplace_back();
        ai.ai_family = family;
        ai.ai_socktype = SOCK_STREAM;
        ai.ai_addr = const_cast<sockaddr*>(address);
        ai.ai_addrlen = length;
        if (m_nodes.size() > 1)
            std::prev(m_nodes.end(), 2)->ai_next = &ai;
    }
    const addrinfo* Head() const { return m_nodes.empty() ? nullptr : &m_nodes.front(); }
    // The position of node in the list.
    size_t IndexOf(const addrinfo* node) const
    {
        size_t i = 0;
        for (const addrinfo* ai = Head(); ai != node; ai = ai->ai_next)
            ++i;
        return i;
    }

private:
    std::list<addrinfo> m_nodes; // nodes never move
};

struct OrderCase {
    const char* name;
    const char* given;    // labels in resolver order; the digit is the family
    const char* expected; // the labels in the order they are tried
};

class RaceOrderTest : public ::testing::TestWithParam<OrderCase> { };

TEST_P(RaceOrderTest, InterleavesFamiliesFromTheFirstAddress)
{
    AddressList list;
    std::vector<std::string> labels;
    std::istringstream given(GetParam().given);
    for (std::string label; given >> label;) {
        labels.push_back(label);
        list.Add(label[0] == '6' ? AF_INET6 : AF_INET);
    }
    std::string tried;
    for (const addrinfo* ai : RaceOrder(list.Head()))
        tried += (tried.empty() ? "" : " ") + labels[list.IndexOf(ai)];
    EXPECT_EQ(tried, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Orders, RaceOrderTest,
    ::testing::Values(OrderCase{"None", "", ""}, OrderCase{"One", "6a", "6a"},
        OrderCase{"OneFamily", "4a 4b 4c", "4a 4b 4c"},
        OrderCase{"SixFirst", "6a 6b 6c 4a 4b", "6a 4a 6b 4b 6c"},
        OrderCase{"FourFirst", "4a 4b 6a", "4a 6a 4b"},
        OrderCase{"AlreadyInterleaved", "6a 4a 6b 4b", "6a 4a 6b 4b"},
        OrderCase{"OtherFamilyLast", "6a 6b 6c 6d 4a", "6a 4a 6b 6c 6d"},
        OrderCase{"OneOfTheFirstFamily", "6a 4a 4b 4c", "6a 4a 4b 4c"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

struct Target {
    EndpointState state;
    const char* address;
};

struct RaceCase {
    const char* name;
    std::vector<Target> targets; // in resolver order
    int timeoutMs;
    std::optional<size_t> winner; // index into targets; none: the race fails
    DWORD error = 0;
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RaceTest : public ::testing::TestWithParam<RaceCase> {
protected:
    void SetUp() override
    {
        try {
            Endpoint probe(EndpointState::Refused, "::1");
        } catch (const std::exception& e) {
            GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
        }
    }
};

TEST_P(RaceTest, FirstToConnectWinsAndNoAttemptStaysOpen)
{
    const RaceCase& c = GetParam();
    std::list<Endpoint> endpoints;
    AddressList list;
    for (const Target& t : c.targets) {
        const Endpoint& e = endpoints.emplace_back(t.state, t.address);
        list.Add(e.Address()->sa_family, e.Address(), e.AddressLength());
    }
    const size_t before = OpenDescriptors();

    int fd = -1;
    DWORD error = 0;
    try {
        fd = ConnectFirst(list.Head(), c.timeoutMs);
    } catch (const InetError& e) {
        error = e.code;
    }

    if (!c.winner) {
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(OpenDescriptors(), before) << "a failed race leaves no descriptor behind";
        return;
    }
    ASSERT_GE(fd, 0) << "failed with " << error;
    EXPECT_EQ(OpenDescriptors(), before + 1) << "the losers are closed as soon as one wins";
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    const Endpoint& expected = *std::next(endpoints.begin(), static_cast<std::ptrdiff_t>(*c.winner));
    ASSERT_EQ(length, expected.AddressLength());
    EXPECT_EQ(std::memcmp(&peer, expected.Address(), length), 0) << "connected to another address";
    ::close(fd);
}

constexpr auto Live = EndpointState::Live;
constexpr auto Refused = EndpointState::Refused;
constexpr auto Dead = EndpointState::Dead;

INSTANTIATE_TEST_SUITE_P(Races, RaceTest,
    ::testing::Values(RaceCase{"OneLive", {{Live, "127.0.0.1"}}, 5000, 0},
        RaceCase{"DeadThenLive", {{Dead, "::1"}, {Live, "127.0.0.1"}}, 5000, 1},
        RaceCase{"RefusedThenLive", {{Refused, "::1"}, {Live, "127.0.0.1"}}, 5000, 1},
        RaceCase{"LiveBehindMany",
            {{Dead, "::1"}, {Refused, "127.0.0.1"}, {Dead, "127.0.0.1"}, {Refused, "::1"}, {Dead, "::1"},
                {Live, "127.0.0.1"}},
            5000, 5},
        RaceCase{"AllRefused", {{Refused, "::1"}, {Refused, "127.0.0.1"}}, 5000, std::nullopt, 12029},
        RaceCase{"AllDead", {{Dead, "::1"}, {Dead, "127.0.0.1"}}, 600, std::nullopt, 12002},
        RaceCase{"DeadOutlastsRefused", {{Dead, "::1"}, {Refused, "127.0.0.1"}}, 600, std::nullopt, 12002},
        RaceCase{"NoAddress", {}, 5000, std::nullopt, 12029}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The lowest free descriptor numbers, as the next sockets will take them.
std::vector<int> FreeDescriptors(size_t count)
{
    std::vector<int> free;
    for (int fd = 0; free.size() < count; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            free.push_back(fd);
    return free;
}

// Descriptors run out in the middle of the race: the attempts already under
// way are closed with it.
TEST_F(RaceTest, AttemptsUnderWayCloseWhenDescriptorsRunOut)
{
    Endpoint dead6(Dead, "::1");
    Endpoint dead4(Dead, "127.0.0.1");
    Endpoint live(Live, "127.0.0.1");
    AddressList list;
    for (const Endpoint* e : {&dead6, &dead4, &live})
        list.Add(e->Address()->sa_family, e->Address(), e->AddressLength());
    const size_t before = OpenDescriptors();

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlimit twoMore{static_cast<rlim_t>(FreeDescriptors(2).back() + 1), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &twoMore), 0);
    DWORD error = 0;
    try {
        ::close(ConnectFirst(list.Head(), 600));
    } catch (const InetError& e) {
        error = e.code;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(error, 12002u) << "the live address had no descriptor left to be tried with";
    EXPECT_EQ(OpenDescriptors(), before);
}

// Descriptors run out while an attempt is under way: the next address is not
// a failed one but waits until that attempt ends and frees a descriptor.
TEST_F(RaceTest, AnAddressWithoutADescriptorWaitsForAnAttemptToEnd)
{
#ifdef ZARN_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime checks memory through a pipe of its own: with no descriptor to spare "
                    "it reports every virtual call as an invalid object";
#endif
    Endpoint dead(Dead, "::1");
    Endpoint live(Live, "127.0.0.1");
    AddressList list;
    for (const Endpoint* e : {&dead, &live})
        list.Add(e->Address()->sa_family, e->Address(), e->AddressLength());
    const size_t before = OpenDescriptors();
    const int only = FreeDescriptors(1).back();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlimit oneMore{static_cast<rlim_t>(only + 1), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &oneMore), 0);
    // Once its SYN is out, the dead address turns to refusing: the retry a
    // second later is reset, which ends that attempt.
    std::thread turn([&] {
        WaitUntil([&] {
            tcp_info info{};
            socklen_t size = sizeof info;
            return ::getsockopt(only, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_SYN_SENT;
        });
        dead.StopListening();
    });

    int fd = -1;
    DWORD error = 0;
    try {
        fd = ConnectFirst(list.Head(), 10000);
    } catch (const InetError& e) {
        error = e.code;
    }
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    turn.join();

    ASSERT_GE(fd, 0) << "failed with " << error << ": the live address was never tried";
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    ASSERT_EQ(length, live.AddressLength());
    EXPECT_EQ(std::memcmp(&peer, live.Address(), length), 0);
    ::close(fd);
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
