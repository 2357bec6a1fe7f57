#include "url/Url.h"

#include <arpa/inet.h>

#include "util/AsciiText.h"

namespace zarn {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Service {
    const char* scheme;
    DWORD service;
    INTERNET_PORT defaultPort;
    bool needsHost;
};

constexpr Service kServices[] = {
    {"http", AFX_INET_SERVICE_HTTP, 80, true},
    {"https", AFX_INET_SERVICE_HTTPS, 443, true},
    {"ftp", AFX_INET_SERVICE_FTP, 21, true},
    {"gopher", AFX_INET_SERVICE_GOPHER, 70, true},
    {"file", AFX_INET_SERVICE_FILE, 0, false},
    {"mailto", AFX_INET_SERVICE_MAILTO, 0, false},
    {"news", AFX_INET_SERVICE_NEWS, 0, false},
};

Service LookUpService(const std::string& scheme)
{
    for (const Service& s : kServices) {
        if (scheme == s.scheme) {
            return s;
        }
    }
    return {"", AFX_INET_SERVICE_UNK, 0, false};
}

// Browser mode keeps trailing blanks only when they can belong to a query.
std::string_view DropTrailingBlanks(std::string_view url)
{
    if (url.find('?') != std::string_view::npos) {
        return url;
    }
    while (!url.empty() && IsBlank(url.back())) {
        url.remove_suffix(1);
    }
    return url;
}

bool SplitScheme(std::string_view url, std::string& scheme, std::string_view& rest)
{
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsAsciiAlpha(url[0])) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
        scheme.push_back(ToLowerAscii(c));
    }
    rest = url.substr(colon + 1);
    return true;
}

// Digits only, 1..65535; at most five digits so that nothing can overflow.
bool ParsePort(std::string_view text, INTERNET_PORT& port)
{
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned long value = 0;
    for (char c : text) {
        if (!IsAsciiDigit(c)) {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<INTERNET_PORT>(value);
    return true;
}

bool IsValidIpv6Literal(std::string_view text)
{
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) {
        return false;
    }
    for (char c : text) {
        if (HexDigitValue(c) < 0 && c != ':' && c != '.') {
            return false;
        }
    }
    const std::string copy(text);
    in6_addr address{};
    return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

bool SplitAuthority(std::string_view authority, CrackedUrl& out)
{
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        const size_t colon = userInfo.find(':');
        out.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            out.password = std::string(userInfo.substr(colon + 1));
        }
        authority = authority.substr(at + 1);
    }
    return SplitHostPort(authority, out.host, out.ipv6Literal, out.port);
}

bool Crack(std::string_view url, CrackedUrl& out)
{
    if (url.empty() || IsBlank(url.front())) {
        return false;
    }
    url = DropTrailingBlanks(url);
    std::string_view rest;
    if (!SplitScheme(url, out.scheme, rest)) {
        return false;
    }
    const Service service = LookUpService(out.scheme);
    out.port = service.defaultPort;

    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }

    std::string path;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t end = rest.find_first_of("/?");
        if (!SplitAuthority(rest.substr(0, end), out)) {
            return false;
        }
        if (end != std::string_view::npos) {
            if (rest[end] == '?') {
                path = "/"; // a browser puts the root before a bare query
            }
            path += rest.substr(end);
        }
    } else {
        if (service.needsHost) {
            return false;
        }
        path = std::string(rest);
    }
    if (service.needsHost && out.host.empty()) {
        return false;
    }

    out.path = path.empty() ? "/" : EncodeRequestTarget(path);
    if (out.path.size() > kMaxUrlPart) {
        return false;
    }
    out.service = service.service;
    return true;
}

} // namespace

bool CrackUrl(std::string_view url, CrackedUrl& out)
{
    out = CrackedUrl{};
    if (Crack(url, out)) {
        return true;
    }
    out = CrackedUrl{};
    return false;
}

std::string EncodeRequestTarget(std::string_view target)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(target.size());
    for (char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        } else {
            encoded.push_back(c);
        }
    }
    return encoded;
}

std::string HostWithPort(
    const std::string& host, bool ipv6Literal, INTERNET_PORT port, INTERNET_PORT defaultPort)
{
    std::string text = ipv6Literal ? "[" + host + "]" : host;
    if (port != defaultPort) {
        text += ':';
        text += std::to_string(port);
    }
    return text;
}

bool SplitHostPort(std::string_view hostPort, std::string& host, bool& ipv6Literal, INTERNET_PORT& port)
{
    ipv6Literal = false;
    std::string_view portText;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view literal = hostPort.substr(1, close - 1);
        if (!IsValidIpv6Literal(literal)) {
            return false;
        }
        host = std::string(literal);
        ipv6Literal = true;
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        const size_t colon = hostPort.find(':');
        host = std::string(hostPort.substr(0, colon));
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = hostPort.substr(colon + 1);
        }
        if (!host.empty() && !IsValidHostName(host)) {
            return false;
        }
    }
    if (hasPort && !portText.empty()) {
        return ParsePort(portText, port);
    }
    return true;
}

bool IsValidHostName(std::string_view host)
{
    if (host.empty() || host.size() > kMaxUrlPart) {
        return false;
    }
    bool allDigitsAndDots = true;
    size_t labelLength = 0;
    for (size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '.') {
            // An empty label is malformed; only a closing dot (a rooted name) may follow one.
            if (labelLength == 0) {
                return false;
            }
            labelLength = 0;
            continue;
        }
        if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '-' && c != '_') {
            return false;
        }
        allDigitsAndDots = allDigitsAndDots && IsAsciiDigit(c);
        ++labelLength;
    }
    if (allDigitsAndDots) {
        // Looks like an IPv4 address, so it must be a complete and valid one.
        const std::string copy(host);
        in_addr address{};
        return inet_pton(AF_INET, copy.c_str(), &address) == 1;
    }
    return true;
}

} // namespace zarn
