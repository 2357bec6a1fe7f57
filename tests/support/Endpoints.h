#pragma once
// TCP endpoints on a loopback address, in the states a connection attempt can
// meet. They have no thread: the kernel does all the answering.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::test {

enum class EndpointState {
    Live,    // listening: the kernel completes handshakes without an accept
    Refused, // bound, not listening: an attempt is reset at once
    Dead,    // listening with a full accept queue: Linux drops every further
             // SYN, as a route that swallows packets does
};

class Endpoint {
public:
    // address: an IPv4 or IPv6 literal; port 0 takes a free one.
    Endpoint(EndpointState state, const std::string& address, std::uint16_t port = 0);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    std::uint16_t Port() const;
    // The address with its port, as connect takes it.
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t AddressLength() const { return m_length; }
    // Stops listening but keeps the descriptor: from then on every SYN,
    // a retry of one dropped before included, is reset as at a refusing one.
    void StopListening();

private:
    void Close();

    int m_fd = -1;
    std::vector<int> m_fillers; // connections that sit in the accept queue
    sockaddr_storage m_address{};
    socklen_t m_length = 0;
};

} // namespace zarn::test
