/*
 * Builds the text of one request and splits caller-given header text into headers.
 * BuildRequestText writes the request line, then Host, the caller's own headers, a default
 * User-Agent, Authorization and Proxy-Authorization, then the empty line, each piece through
 * AppendWiping. A line whose name is not a token or whose value holds a control byte other than
 * tab is left out silently, so the request is still built. ParseHeaderText applies the same two
 * checks to each line of its input and skips any line that fails them.
 */
#include "http/HttpRequestText.h"

#include <string_view>

#include "util/AsciiText.h"
#include "url/Url.h"
#include "util/Secret.h"

namespace zarn {

namespace {

// A value may hold any byte but those that would end the line or the text.
bool IsValue(std::string_view value)
{
    return !HasControlButTab(value);
}

// The text carries the credential lines, so it grows only by AppendWiping.
void AppendLine(std::string& text, std::string_view name, std::string_view value)
{
    AppendWiping(text, name);
    AppendWiping(text, ": ");
    AppendWiping(text, value);
    AppendWiping(text, "\r\n");
}

} // namespace

std::string BuildRequestText(const HttpRequestParts& parts)
{
    std::string text;
    text.reserve(256);
    AppendWiping(text, parts.verb);
    AppendWiping(text, " ");
    AppendWiping(text, EncodeRequestTarget(parts.target));
    AppendWiping(text, " ");
    AppendWiping(text, parts.version);
    AppendWiping(text, "\r\n");
    // A Host value holding a control byte other than tab gives a request with no Host line at all.
    if (IsValue(parts.hostHeader))
        AppendLine(text, "Host", parts.hostHeader);

    bool hasAgent = false;
    for (const auto& h : parts.headers) {
        if (!IsToken(h.name) || !IsValue(h.value))
            continue;
        AppendLine(text, h.name, h.value);
        // Only a User-Agent that was actually written counts, so one dropped for a bad value still
        // lets the default through.
        hasAgent = hasAgent || EqualsNoCase(h.name, "User-Agent");
    }
    if (!hasAgent && !parts.defaultUserAgent.empty() && IsValue(parts.defaultUserAgent))
        AppendLine(text, "User-Agent", parts.defaultUserAgent);
    if (!parts.authorization.empty() && IsValue(parts.authorization))
        AppendLine(text, "Authorization", parts.authorization);
    if (!parts.proxyAuthorization.empty() && IsValue(parts.proxyAuthorization))
        AppendLine(text, "Proxy-Authorization", parts.proxyAuthorization);
    AppendWiping(text, "\r\n");
    return text;
}

std::vector<HttpHeader> ParseHeaderText(std::string_view text)
{
    std::vector<HttpHeader> headers;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // With no LF left, the rest of the text is the last line and is consumed whole.
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // Unlike ParseReplyHead, blanks around the name are trimmed, so "Name : value" is
        // accepted.
        const std::string_view name = TrimOws(line.substr(0, colon));
        const std::string_view value = TrimOws(line.substr(colon + 1));
        if (!IsToken(name) || !IsValue(value))
            continue;
        headers.push_back({std::string(name), std::string(value)});
    }
    return headers;
}

} // namespace zarn
