#pragma once
// Parsing the head of an HTTP reply: status line and header lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

constexpr size_t kMaxReplyHead = 64 * 1024;

struct HttpHeader {
    std::string name;  // as received
    std::string value; // leading and trailing blanks removed
};

enum class BodyFraming { None, Length, Chunked, UntilClose };

struct HttpReplyHead {
    int versionMajor = 1;
    int versionMinor = 0;
    unsigned status = 0;
    std::string reason;
    std::vector<HttpHeader> headers;

    // Value of the first header called name (case-insensitive), or null.
    const std::string* Find(std::string_view name) const;
    // Every value of the headers called name, in order.
    std::vector<std::string_view> FindAll(std::string_view name) const;
    // The status line as received, without its line end.
    std::string statusLine;
};

// Length of the head at the start of data (through the empty line that ends
// it, CR LF or bare LF line ends), or 0 when data does not yet hold a whole head.
size_t FindHeadEnd(std::string_view data);

// True when data starts like an HTTP status line ("HTTP/"), or could still
// become one; false as soon as it plainly is not HTTP.
bool LooksLikeHttp(std::string_view data);

// Parses a whole head as located by FindHeadEnd. Empty on a malformed head:
// a line that is not a header ("token: value") or a continuation of one, a
// NUL anywhere, a control byte other than a tab in Content-Length or
// Transfer-Encoding. A stray CR in any other value is kept as a blank.
std::optional<HttpReplyHead> ParseReplyHead(std::string_view head);

struct BodyPlan {
    BodyFraming framing = BodyFraming::UntilClose;
    std::uint64_t length = 0; // for BodyFraming::Length
};

// How the body of a reply to a GET is framed. Empty when the framing headers
// are invalid: a Content-Length that is not one number below 2^63, a
// transfer coding other than chunked (last, once) and identity, or identity
// alongside a Content-Length.
std::optional<BodyPlan> PlanBody(const HttpReplyHead& head);

} // namespace zarn
