#include "http/HttpHead.h"

#include <cstring>

#include "util/AsciiText.h"
#include "util/Decimal.h"

namespace zarn {

namespace {

// "HTTP/d.d ddd": the part of a status line that is fixed.
constexpr size_t kStatusPrefix = 12;

bool PrefixCharFits(size_t i, char c)
{
    static constexpr char kShape[] = "HTTP/#.# ###";
    const char want = kShape[i];
    return want == '#' ? IsAsciiDigit(c) : c == want;
}

bool ParseStatusLine(std::string_view line, HttpReplyHead& out)
{
    if (line.size() < kStatusPrefix)
        return false;
    for (size_t i = 0; i < kStatusPrefix; ++i)
        if (!PrefixCharFits(i, line[i]))
            return false;
    if (line.size() > kStatusPrefix && line[kStatusPrefix] != ' ')
        return false;
    out.versionMajor = line[5] - '0';
    out.versionMinor = line[7] - '0';
    out.status = static_cast<unsigned>((line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0'));
    if (out.status < 100)
        return false;
    out.reason
        = line.size() > kStatusPrefix ? std::string(TrimOws(line.substr(kStatusPrefix + 1))) : std::string();
    out.statusLine = std::string(line);
    return true;
}

// The headers that say where the body ends.
bool FramesBody(std::string_view name)
{
    return EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Transfer-Encoding");
}

// A header's value or a piece of one, trimmed; empty when it cannot be
// trusted. A control byte in a framing header leaves zarn and the server
// free to disagree on where the body ends (`chunked<CR>` taken for an
// unknown coding would store the chunk framing as the page), so it refuses
// the head. In other headers a stray CR is a blank (RFC 9112 2.2), so that
// no value can end a line where the headers are shown again. NUL never gets
// here: it refuses the whole head.
std::optional<std::string> FieldValue(std::string_view name, std::string_view raw)
{
    std::string value(raw);
    const bool framing = FramesBody(name);
    for (char& c : value) {
        if (framing && IsControlButTab(c))
            return std::nullopt;
        if (c == '\r')
            c = ' ';
    }
    return std::string(TrimOws(value));
}

// Calls fn with each element of the comma-separated list that the values
// make together (RFC 9110 5.6.1), trimmed, empty ones included; stops at
// the first false.
template <class Fn> bool EachElement(const std::vector<std::string_view>& values, Fn fn)
{
    for (std::string_view value : values) {
        while (true) {
            const size_t comma = value.find(',');
            if (!fn(TrimOws(value.substr(0, comma))))
                return false;
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    return true;
}

} // namespace

const std::string* HttpReplyHead::Find(std::string_view name) const
{
    for (const auto& h : headers)
        if (EqualsNoCase(h.name, name))
            return &h.value;
    return nullptr;
}

std::vector<std::string_view> HttpReplyHead::FindAll(std::string_view name) const
{
    std::vector<std::string_view> values;
    for (const auto& h : headers)
        if (EqualsNoCase(h.name, name))
            values.emplace_back(h.value);
    return values;
}

size_t FindHeadEnd(std::string_view data)
{
    // Only a line end can start the empty line, so hop from LF to LF.
    const char* const begin = data.data();
    const char* const end = begin + data.size();
    const char* p = begin;
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lf == nullptr)
            return 0;
        if (lf + 1 < end && lf[1] == '\n')
            return static_cast<size_t>(lf + 2 - begin);
        if (lf + 2 < end && lf[1] == '\r' && lf[2] == '\n')
            return static_cast<size_t>(lf + 3 - begin);
        p = lf + 1;
    }
    return 0;
}

bool LooksLikeHttp(std::string_view data)
{
    const size_t n = data.size() < kStatusPrefix ? data.size() : kStatusPrefix;
    for (size_t i = 0; i < n; ++i)
        if (!PrefixCharFits(i, data[i]))
            return false;
    if (data.size() > kStatusPrefix) {
        const char next = data[kStatusPrefix];
        return next == ' ' || next == '\r' || next == '\n';
    }
    return true;
}

std::optional<HttpReplyHead> ParseReplyHead(std::string_view head)
{
    if (head.size() > kMaxReplyHead)
        return std::nullopt;
    // RFC 9110 5.5 lets a recipient refuse a NUL or blank it; no server that
    // works sends one, so it is taken for what it is, a broken reply.
    if (head.find('\0') != std::string_view::npos)
        return std::nullopt;

    HttpReplyHead out;
    bool first = true;
    bool ended = false;
    while (!head.empty()) {
        const size_t lf = head.find('\n');
        if (lf == std::string_view::npos)
            return std::nullopt; // no line end: not a whole head
        std::string_view line = head.substr(0, lf);
        head.remove_prefix(lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (first) {
            if (!ParseStatusLine(line, out))
                return std::nullopt;
            first = false;
            continue;
        }
        if (line.empty()) {
            ended = true;
            break;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            // Obsolete line folding, which a user agent must unfold into a
            // blank (RFC 9112 5.2). Servers have long stopped sending it, but
            // unfolding is safe: every line before it is a header kept as
            // it came, since any other line refuses the head, so the piece
            // joins the header the server wrote it under, and a framing
            // header is judged on the joined value.
            if (out.headers.empty())
                return std::nullopt;
            HttpHeader& header = out.headers.back();
            const auto more = FieldValue(header.name, line);
            if (!more)
                return std::nullopt;
            if (!more->empty()) {
                if (!header.value.empty())
                    header.value += ' ';
                header.value += *more;
            }
            continue;
        }
        // A line that is not "token: value" gives no licence to guess: a
        // mistyped Content-Length skipped would have the body read to the
        // close and stored as a complete page.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        auto value = FieldValue(name, line.substr(colon + 1));
        if (!value)
            return std::nullopt;
        out.headers.push_back({std::string(name), std::move(*value)});
    }
    if (first || !ended)
        return std::nullopt;
    return out;
}

std::optional<BodyPlan> PlanBody(const HttpReplyHead& head)
{
    BodyPlan plan;
    if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) {
        plan.framing = BodyFraming::None;
        return plan;
    }

    // zarn can undo only the chunked coding. Any other one (gzip, an unknown
    // name) leaves the bytes coded, and storing them would be a wrong page
    // reported as a success, so it refuses the reply wherever it stands in
    // the list. Chunked must come last and once (RFC 9112 6.1); after it,
    // RFC 9112 6.3 would read to the close and keep the chunk framing.
    // "identity" is RFC 2616's "no coding" and passes as such. Alone it
    // means the body runs to the close, as both RFC 2616 and RFC 9112 read
    // it when there is no Content-Length; with one, RFC 2616 frames by the
    // length and RFC 9112 by the close, and guessing is not safe.
    bool chunked = false;
    bool anyCoding = false;
    const bool codingsValid = EachElement(head.FindAll("Transfer-Encoding"), [&](std::string_view coding) {
        if (coding.empty())
            return true;
        anyCoding = true;
        if (chunked)
            return false;
        chunked = EqualsNoCase(coding, "chunked");
        return chunked || EqualsNoCase(coding, "identity");
    });
    if (!codingsValid)
        return std::nullopt;
    if (chunked) {
        plan.framing = BodyFraming::Chunked;
        return plan;
    }
    if (anyCoding) {
        if (head.Find("Content-Length") != nullptr)
            return std::nullopt;
        return plan;
    }

    std::optional<std::uint64_t> length;
    const bool lengthValid = EachElement(head.FindAll("Content-Length"), [&](std::string_view element) {
        const auto number = ParseDecimal(element);
        if (!number || (length && *length != *number))
            return false;
        length = number;
        return true;
    });
    if (!lengthValid)
        return std::nullopt;
    if (length) {
        plan.framing = BodyFraming::Length;
        plan.length = *length;
    }
    return plan;
}

} // namespace zarn
