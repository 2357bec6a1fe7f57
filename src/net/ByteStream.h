#pragma once
// A connected byte stream with bounded waits. Streams stack, as connection
// filters do: TCP at the bottom, which alone waits and so alone applies the
// timeouts, and TLS over it for https; the HTTP exchange reads and writes the
// top one and is the same code for every transport.
#include <cstddef>

#include "compat/WinTypes.h"

namespace zarn {

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Sends all of data. Throws InetError 12002 on a stall, 12031 on a reset or close.
    virtual void SendAll(const char* data, size_t length) = 0;

    // Receives at most length bytes. Returns 0 only at the stream's orderly
    // end (for TLS: close_notify; a bare close throws resetCode). Throws InetError 12002 on a stall; on a reset throws InetError
    // with resetCode.
    virtual size_t ReceiveSome(char* buffer, size_t length, DWORD resetCode) = 0;

    virtual void Close() = 0;
};

} // namespace zarn
