#include "http/AddressRange.h"

#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>

#include "util/AsciiText.h"

namespace zarn {
namespace {

// text without brackets, as a C string in copy; false when it is empty or
// too long for any address.
bool LiteralText(std::string_view text, char (&copy)[INET6_ADDRSTRLEN])
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty() || text.size() >= sizeof copy) {
        return false;
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return true;
}

// How many bytes the literal's address has (4 or 16), its bytes in bytes;
// 0 when text is no literal.
size_t AddressBytes(std::string_view text, unsigned char (&bytes)[16])
{
    char copy[INET6_ADDRSTRLEN] = {};
    if (!LiteralText(text, copy)) {
        return 0;
    }
    if (::inet_pton(AF_INET, copy, bytes) == 1) {
        return 4;
    }
    if (::inet_pton(AF_INET6, copy, bytes) == 1) {
        return 16;
    }
    return 0;
}

// As AddressBytes, for the host a connection is made to: read as the name
// lookup reads a literal, so that every form it takes for an address
// ("0x7f.1" is 127.0.0.1) is matched as that address.
size_t HostAddressBytes(std::string_view text, unsigned char (&bytes)[16])
{
    char copy[INET6_ADDRSTRLEN] = {};
    if (!LiteralText(text, copy)) {
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (::getaddrinfo(copy, nullptr, &hints, &list) != 0 || list == nullptr) {
        return 0;
    }
    size_t length = 0;
    if (list->ai_family == AF_INET) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, 4);
        length = 4;
    } else if (list->ai_family == AF_INET6) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_addr, 16);
        length = 16;
    }
    ::freeaddrinfo(list);
    return length;
}

} // namespace

bool InAddressRange(std::string_view address, std::string_view range)
{
    const size_t slash = range.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    const std::string_view digits = range.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) {
        return false;
    }
    size_t prefix = 0;
    for (const char c : digits) {
        if (!IsAsciiDigit(c)) {
            return false;
        }
        prefix = prefix * 10 + static_cast<size_t>(c - '0');
    }
    unsigned char network[16] = {};
    unsigned char host[16] = {};
    const size_t length = AddressBytes(range.substr(0, slash), network);
    if (length == 0 || prefix > length * 8 || HostAddressBytes(address, host) != length) {
        return false;
    }
    // Host bits set in the range (127.0.0.1/8) are ignored, as curl does.
    const size_t whole = prefix / 8;
    if (std::memcmp(network, host, whole) != 0) {
        return false;
    }
    const size_t rest = prefix % 8;
    const auto mask = static_cast<unsigned char>(0xFF00 >> rest);
    return rest == 0 || ((network[whole] ^ host[whole]) & mask) == 0;
}

} // namespace zarn
