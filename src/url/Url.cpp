#include "url/Url.h"

#include <algorithm>
#include <arpa/inet.h>

#include "url/Idna.h"
#include "util/AsciiText.h"

namespace zarn {
namespace {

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
    return TrimEndIf(url, IsAsciiBlank);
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

// A ':' that can start a port, or a password cut short; one inside an IPv6
// literal's brackets cannot.
bool HoldsColon(std::string_view hostPart)
{
    if (!hostPart.empty() && hostPart.front() == '[') {
        const size_t close = hostPart.find(']');
        if (close != std::string_view::npos) {
            hostPart.remove_prefix(close + 1);
        }
    }
    return hostPart.find(':') != std::string_view::npos;
}

// True when what follows the '@' at is nothing or a host[:port], ended by
// '/', '?', '#' or the end of text (blanks at the very end aside).
bool PrecedesHost(std::string_view text, size_t at)
{
    const size_t end = text.find_first_of("/?#@", at + 1);
    std::string_view hostPort = text.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    if (end != std::string_view::npos && text[end] == '@') {
        return false;
    }
    if (end == std::string_view::npos) {
        hostPort = TrimEndIf(hostPort, IsAsciiBlank);
    }
    // A name that is not ASCII may convert to a host; taken for one unseen,
    // so that no library is loaded to show a URL.
    if (NeedsIdna(hostPort)) {
        return true;
    }
    std::string host;
    bool ipv6Literal = false;
    INTERNET_PORT port = 0;
    return SplitHostPort(hostPort, host, ipv6Literal, port);
}

// Splits the user info off the front of rest (the text after "//").
bool SplitUserInfo(std::string_view& rest, CrackedUrl& out)
{
    const UserInfoSpan info = FindUserInfo(rest);
    if (info.ambiguous) {
        return false;
    }
    if (info.end != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, info.end);
        out.user = std::string(userInfo.substr(0, info.colon));
        if (info.colon != std::string_view::npos) {
            out.password = std::string(userInfo.substr(info.colon + 1));
        }
        rest.remove_prefix(info.end + 1);
    }
    return true;
}

bool Crack(std::string_view url, CrackedUrl& out, std::string* note)
{
    if (url.empty() || IsAsciiBlank(url.front())) {
        return false;
    }
    url = DropTrailingBlanks(url);
    std::string_view rest;
    if (!SplitScheme(url, out.scheme, rest)) {
        return false;
    }
    const Service service = LookUpService(out.scheme);
    out.port = service.defaultPort;

    // The user info is found before the fragment is cut: a password may hold a '#'.
    const bool hasAuthority = rest.substr(0, 2) == "//";
    if (hasAuthority) {
        rest.remove_prefix(2);
        if (!SplitUserInfo(rest, out)) {
            return false;
        }
    }
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }

    std::string path;
    if (hasAuthority) {
        const size_t end = rest.find_first_of("/?");
        std::string_view hostPort = rest.substr(0, end);
        std::string asciiHostPort;
        if (NeedsIdna(hostPort)) {
            if (!ToAsciiHostPort(hostPort, asciiHostPort, note)) {
                return false;
            }
            hostPort = asciiHostPort;
        }
        if (!SplitHostPort(hostPort, out.host, out.ipv6Literal, out.port)) {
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

UserInfoSpan FindUserInfo(std::string_view text)
{
    UserInfoSpan info;
    const size_t authorityEnd = std::min(text.find_first_of("/?#"), text.size());
    const size_t at = text.substr(0, authorityEnd).rfind('@');
    info.end = at;
    const size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
    const std::string_view hostPort = text.substr(hostStart, authorityEnd - hostStart);
    if (HoldsColon(hostPort)) {
        // No reading puts a '?' or '#' in a password: an '@' after one counts
        // only where the authority has no '@' and is no host[:port], so that
        // the redaction of a URL refused either way still masks what was
        // meant as one, and a redacted URL reads the same again.
        std::string host;
        bool ipv6Literal = false;
        INTERNET_PORT port = 0;
        const size_t candidatesEnd = at != std::string_view::npos || SplitHostPort(hostPort, host, ipv6Literal, port)
            ? std::min(text.find_first_of("?#"), text.size())
            : text.size();
        // Each candidate looks only up to the next '@', so all of them are
        // checked in one pass over the text.
        for (size_t later = text.substr(0, candidatesEnd).rfind('@');
             later != std::string_view::npos && later > authorityEnd; later = text.rfind('@', later - 1)) {
            if (PrecedesHost(text, later)) {
                info.end = later;
                info.ambiguous = true;
                break;
            }
        }
    }
    if (info.end != std::string_view::npos) {
        info.colon = text.substr(0, info.end).find(':');
    }
    return info;
}

size_t AuthorityStart(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsAsciiBlank(text[i])) {
        ++i;
    }
    std::string scheme;
    std::string_view rest;
    if (SplitScheme(text.substr(i), scheme, rest) && rest.substr(0, 2) == "//") {
        return text.size() - rest.size() + 2;
    }
    return 0;
}

std::string RedactUrl(std::string_view url)
{
    const size_t start = AuthorityStart(url);
    const UserInfoSpan info = FindUserInfo(url.substr(start));
    if (info.colon == std::string_view::npos || info.colon + 1 == info.end) {
        return std::string(url);
    }
    std::string shown(url.substr(0, start + info.colon + 1));
    shown += "****";
    shown += url.substr(start + info.end);
    return shown;
}

bool CrackUrl(std::string_view url, CrackedUrl& out, std::string* hostNote)
{
    out = CrackedUrl{};
    if (Crack(url, out, hostNote)) {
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
