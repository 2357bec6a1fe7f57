#pragma once
// A TCP connection with a bound on every wait.
#include <cstddef>
#include <string>

#include "compat/WinTypes.h"
#include "net/ByteStream.h"
#include "util/Timeouts.h"

namespace zarn {

class TcpConnection final : public ByteStream {
public:
    TcpConnection() = default;
    ~TcpConnection() override;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Resolves host (within the connect timeout) and races its addresses
    // (Connect.h), all attempts within the connect timeout. Throws InetError:
    // 12007 when the name does not resolve, 12029 when no address accepts,
    // 12002 when the lookup or the race ran out of time.
    void Connect(const std::string& host, INTERNET_PORT port, const Timeouts& timeouts);

    // Sends all of data. Throws InetError 12002 on a stall, 12031 on a reset or close.
    void SendAll(const char* data, size_t length) override;

    // Receives at most length bytes, waiting at most the receive timeout.
    // Returns 0 at an orderly close. Throws InetError 12002 on a stall;
    // on a reset throws InetError with resetCode.
    size_t ReceiveSome(char* buffer, size_t length, DWORD resetCode) override;

    void Close() override;
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    Timeouts m_timeouts;
};

} // namespace zarn
