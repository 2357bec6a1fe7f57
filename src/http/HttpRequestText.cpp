#include "http/HttpRequestText.h"

#include <string_view>

#include "util/AsciiText.h"
#include "url/Url.h"

namespace zarn {

namespace {

// A value may hold any byte but those that would end the line or the text.
bool IsValue(std::string_view value)
{
    for (char c : value) {
        if (IsAsciiControl(c) && c != '\t')
            return false;
    }
    return true;
}

void AppendLine(std::string& text, std::string_view name, std::string_view value)
{
    text.append(name);
    text.append(": ");
    text.append(value);
    text.append("\r\n");
}

} // namespace

std::string BuildRequestText(const HttpRequestParts& parts)
{
    std::string text;
    text.reserve(256);
    text.append(parts.verb);
    text.push_back(' ');
    text.append(EncodeRequestTarget(parts.target));
    text.push_back(' ');
    text.append(parts.version);
    text.append("\r\n");
    if (IsValue(parts.hostHeader))
        AppendLine(text, "Host", parts.hostHeader);

    bool hasAgent = false;
    for (const auto& h : parts.headers) {
        if (!IsToken(h.name) || !IsValue(h.value))
            continue;
        AppendLine(text, h.name, h.value);
        hasAgent = hasAgent || EqualsNoCase(h.name, "User-Agent");
    }
    if (!hasAgent && !parts.defaultUserAgent.empty() && IsValue(parts.defaultUserAgent))
        AppendLine(text, "User-Agent", parts.defaultUserAgent);
    if (!parts.authorization.empty() && IsValue(parts.authorization))
        AppendLine(text, "Authorization", parts.authorization);
    if (!parts.proxyAuthorization.empty() && IsValue(parts.proxyAuthorization))
        AppendLine(text, "Proxy-Authorization", parts.proxyAuthorization);
    text.append("\r\n");
    return text;
}

std::vector<HttpHeader> ParseHeaderText(std::string_view text)
{
    std::vector<HttpHeader> headers;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = TrimOws(line.substr(0, colon));
        const std::string_view value = TrimOws(line.substr(colon + 1));
        if (!IsToken(name) || !IsValue(value))
            continue;
        headers.push_back({std::string(name), std::string(value)});
    }
    return headers;
}

} // namespace zarn
