#pragma once
// The text of one HTTP request: request line, header lines, empty line.
#include <string>
#include <vector>

#include "http/HttpHead.h"

namespace zarn {

struct HttpRequestParts {
    std::string verb;                // "GET"
    std::string target;              // origin form "/path?q" or, through a proxy, the absolute URL
    std::string version;             // "HTTP/1.0"
    std::string hostHeader;          // value of the Host line
    std::vector<HttpHeader> headers; // the request's own lines, in order
    std::string defaultUserAgent;    // sent only when headers hold no User-Agent
    std::string authorization;       // value of an Authorization line, or empty
    std::string proxyAuthorization;  // value of a Proxy-Authorization line, or empty
};

// Builds the request. The target is made safe with EncodeRequestTarget; a
// header name or value holding CR or LF is dropped rather than sent.
std::string BuildRequestText(const HttpRequestParts& parts);

// Splits "Name: value\r\n..." text into header lines. Malformed lines are skipped.
std::vector<HttpHeader> ParseHeaderText(std::string_view text);

} // namespace zarn
