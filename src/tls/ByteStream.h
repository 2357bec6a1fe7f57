#pragma once
// A connected byte stream with bounded waits: plain TCP, a tunnel through a
// proxy, or TLS over either, behind one interface for the HTTP exchange.
#include <cstddef>

#include "compat/WinTypes.h"

namespace zarn {

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Sends all of data. Throws InetError 12002 on a stall, 12031 on a reset or close.
    virtual void SendAll(const char* data, size_t length) = 0;

    // Receives at most length bytes. Returns 0 only at the stream's orderly
    // end. Throws InetError 12002 on a stall; on a reset throws InetError
    // with resetCode.
    virtual size_t ReceiveSome(char* buffer, size_t length, DWORD resetCode) = 0;

    virtual void Close() = 0;
};

} // namespace zarn
