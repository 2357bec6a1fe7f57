/*
 * Builds the head of an HTTP request from an HttpRequestSpec and parses a block of header lines
 * into name and value pairs. Both directions drop, without an error, any header whose name is not
 * a token (IsName) or whose value holds a control byte other than tab (IsValue). A CR or LF inside
 * a value can therefore never start a line of its own.
 */
#include "platform/HttpRequestText.h"

#include <cstring>
#include <string_view>

#include "platform/Url.h"

namespace zarn {

namespace {

// ASCII only, so the result does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr matches the terminating NUL when c is '\0', so that case must be refused first.
        if (!alnum && (c == '\0' || std::strchr("!#$%&'*+-.^_`|~", c) == nullptr)) return false;
    }
    return true;
}

// A value may hold any byte but those that would end the line or the text.
bool IsValue(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // For example, "x\r\nEvil: 1" is refused at the '\r' (0x0d).
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    return true;
}

void AppendLine(std::string& text, std::string_view name, std::string_view value) {
    text.append(name);
    text.append(": ");
    text.append(value);
    text.append("\r\n");
}

} // namespace

std::string BuildRequestText(const HttpRequestSpec& spec) {
    std::string text;
    text.reserve(256);
    text.append(spec.verb);
    text.push_back(' ');
    text.append(EncodeRequestTarget(spec.target));
    text.push_back(' ');
    text.append(spec.version);
    text.append("\r\n");
    // There is no emptiness check here, so an empty hostHeader still yields "Host: ".
    if (IsValue(spec.hostHeader)) AppendLine(text, "Host", spec.hostHeader);

    bool hasAgent = false;
    for (const auto& h : spec.headers) {
        if (!IsName(h.name) || !IsValue(h.value)) continue;
        AppendLine(text, h.name, h.value);
        // Compared without case, so a caller's "user-agent" also keeps the default out. A
        // User-Agent skipped as invalid is not counted.
        hasAgent = hasAgent || EqualsNoCase(h.name, "User-Agent");
    }
    if (!hasAgent && !spec.defaultUserAgent.empty() && IsValue(spec.defaultUserAgent))
        AppendLine(text, "User-Agent", spec.defaultUserAgent);
    if (!spec.authorization.empty() && IsValue(spec.authorization))
        AppendLine(text, "Authorization", spec.authorization);
    if (!spec.proxyAuthorization.empty() && IsValue(spec.proxyAuthorization))
        AppendLine(text, "Proxy-Authorization", spec.proxyAuthorization);
    // The blank line ends the head.
    text.append("\r\n");
    return text;
}

std::vector<HttpHeader> ParseHeaderText(std::string_view text) {
    std::vector<HttpHeader> headers;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A final line without '\n' is taken whole; otherwise lf + 1 also drops the '\n'.
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        // Lines may end in CRLF or a bare LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const size_t colon = line.find(':');
        // A status line such as "HTTP/1.1 200 OK" has no colon and is skipped.
        if (colon == std::string_view::npos) continue;
        // "Content-Type :  text/html " gives "Content-Type" and "text/html". Repeated names are
        // all kept, in order.
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (!IsName(name) || !IsValue(value)) continue;
        headers.push_back({std::string(name), std::string(value)});
    }
    return headers;
}

} // namespace zarn
