#include <gtest/gtest.h>

#include <strings.h>

#include <string>
#include <vector>

#include "http/HttpRequestText.h"

using namespace zarn;

namespace {

HttpRequestParts NormalRequest()
{
    HttpRequestParts parts;
    parts.verb = "GET";
    parts.target = "/dir/page.html?q=1";
    parts.version = "HTTP/1.0";
    parts.hostHeader = "example.com:8080";
    parts.headers = {{"Accept", "*/*"}, {"User-Agent", "MFC_Zarn_Sample"}};
    parts.defaultUserAgent = "ZARN - MFC Sample App";
    return parts;
}

TEST(RequestText, NormalRequestExactBytes)
{
    EXPECT_EQ(BuildRequestText(NormalRequest()),
        "GET /dir/page.html?q=1 HTTP/1.0\r\n"
        "Host: example.com:8080\r\n"
        "Accept: */*\r\n"
        "User-Agent: MFC_Zarn_Sample\r\n"
        "\r\n");
}

TEST(RequestText, CredentialLinesComeLastInOrder)
{
    HttpRequestParts parts = NormalRequest();
    parts.target = "http://example.com:8080/";
    parts.headers = {{"Accept", "*/*"}};
    parts.authorization = "Basic dTpw";
    parts.proxyAuthorization = "Basic cDpx";
    EXPECT_EQ(BuildRequestText(parts),
        "GET http://example.com:8080/ HTTP/1.0\r\n"
        "Host: example.com:8080\r\n"
        "Accept: */*\r\n"
        "User-Agent: ZARN - MFC Sample App\r\n"
        "Authorization: Basic dTpw\r\n"
        "Proxy-Authorization: Basic cDpx\r\n"
        "\r\n");
}

TEST(RequestText, UserAgentFromHeadersWinsOverDefault)
{
    struct Case {
        std::vector<HttpHeader> headers;
        std::string defaultAgent;
        std::vector<std::string> agentLines;
    };
    const Case cases[] = {
        {{{"user-agent", "mine"}}, "default", {"user-agent: mine"}},
        {{{"USER-AGENT", "mine"}}, "", {"USER-AGENT: mine"}},
        {{{"Accept", "*/*"}}, "default", {"User-Agent: default"}},
        {{{"Accept", "*/*"}}, "", {}},
        // A User-Agent that cannot be sent does not stand in for the default.
        {{{"User-Agent", "bad\r\nX: y"}}, "default", {"User-Agent: default"}},
    };
    for (const auto& c : cases) {
        HttpRequestParts parts = NormalRequest();
        parts.headers = c.headers;
        parts.defaultUserAgent = c.defaultAgent;
        const std::string text = BuildRequestText(parts);
        std::vector<std::string> lines;
        for (size_t at = 0, lf; (lf = text.find("\r\n", at)) != std::string::npos; at = lf + 2) {
            const std::string line = text.substr(at, lf - at);
            if (line.size() >= 11 && strncasecmp(line.c_str(), "User-Agent:", 11) == 0)
                lines.push_back(line);
        }
        EXPECT_EQ(lines, c.agentLines) << text;
    }
}

TEST(RequestText, LineBreaksNeverReachTheWire)
{
    HttpRequestParts parts = NormalRequest();
    parts.target = "/a b\r\nEvil: 1\x7f\xe9";
    parts.hostHeader = "example.com\r\nEvil: host";
    parts.headers = {{"X-A", "1\r\nEvil: value"}, {"X-N\r\nEvil", "name"}, {"Bad Name", "v"}, {"X:Y", "v"},
        {"", "v"}, {"X-Lf", "a\nb"}, {"X-Nul", std::string("a\0b", 3)}, {"X-Ok", "fine"}};
    parts.authorization = "Basic x\r\nEvil: auth";
    parts.proxyAuthorization = "Basic y\nEvil: proxy";
    const std::string text = BuildRequestText(parts);
    EXPECT_EQ(text,
        "GET /a%20b%0D%0AEvil:%201%7F%E9 HTTP/1.0\r\n"
        "X-Ok: fine\r\n"
        "User-Agent: ZARN - MFC Sample App\r\n"
        "\r\n");
}

TEST(HeaderText, SplitsLinesAndSkipsMalformedOnes)
{
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        {"Accept: */*\r\nUser-Agent: MFC_Zarn_Sample\r\n",
            {{"Accept", "*/*"}, {"User-Agent", "MFC_Zarn_Sample"}}},
        {"Accept: */*\nX-Two:2", {{"Accept", "*/*"}, {"X-Two", "2"}}},
        {"  X-Trim  :   value  \r\n", {{"X-Trim", "value"}}},
        {"X-Url: http://h:1/p\r\n", {{"X-Url", "http://h:1/p"}}},
        {"NoColon\r\n: no name\r\nBad Name: v\r\nX-Ok: 1\r\n\r\n", {{"X-Ok", "1"}}},
        {"X-Cr: a\rb\r\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& h : ParseHeaderText(c.text))
            got.emplace_back(h.name, h.value);
        EXPECT_EQ(got, c.headers) << c.text;
    }
}

} // namespace
