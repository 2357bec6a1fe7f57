#pragma once
// A network namespace made for one test: only a loopback interface, and a
// hosts file of its own that `ip netns exec` puts in place of /etc/hosts, so
// that a name can have whatever addresses a test needs and nothing outside is
// reached. Made with iproute2's ip; the destructor removes the namespace and
// its folder below /etc/netns.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::test {

class NetNamespace {
public:
    // Namespaces cannot be made here: not root, or no ip.
    struct Unavailable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // Adds an address ("fd00::2") to the loopback interface.
    void AddAddress(const std::string& address) const;
    // The hosts file that programs run by Exec see.
    void WriteHosts(std::string_view text) const { WriteEtc("hosts", text); }
    // Their resolver's configuration, resolv.conf.
    void WriteResolverConfig(std::string_view text) const { WriteEtc("resolv.conf", text); }
    // ip's path, and the arguments that make it run program with args inside.
    const std::string& Tool() const { return m_ip; }
    std::vector<std::string> ExecArgs(std::string_view program, const std::vector<std::string>& args) const;
    // A counter of /proc/net/FILE ("netstat", "snmp") inside, e.g. TcpExt ListenOverflows.
    long long Counter(const std::string& file, const std::string& group, const std::string& name) const;

    // While one lives, the sockets this thread makes belong to the namespace.
    class Inside {
    public:
        explicit Inside(const NetNamespace& ns);
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

    private:
        int m_home = -1;
    };

private:
    // A file that `ip netns exec` puts in place of the one in /etc.
    void WriteEtc(const std::string& name, std::string_view text) const;
    void Ip(const std::vector<std::string>& args) const; // throws with ip's message
    void Remove();

    std::string m_ip;
    std::string m_name;
    int m_fd = -1;
};

} // namespace zarn::test
