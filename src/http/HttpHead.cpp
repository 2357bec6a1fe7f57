#include "http/HttpHead.h"

#include <cstring>

#include "util/AsciiText.h"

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

// One Content-Length element: digits only, below 2^63.
std::optional<std::uint64_t> ParseLength(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (!IsAsciiDigit(c))
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (INT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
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
            // Obsolete line folding: continues the previous value.
            if (out.headers.empty())
                return std::nullopt;
            const std::string_view more = TrimOws(line);
            std::string& value = out.headers.back().value;
            if (!more.empty()) {
                if (!value.empty())
                    value += ' ';
                value.append(more);
            }
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue; // tolerated as browsers do
        const std::string_view name = line.substr(0, colon);
        if (!IsToken(name)) {
            // A framing header we cannot read for sure must not be guessed at.
            const std::string_view trimmed = TrimOws(name);
            if (EqualsNoCase(trimmed, "Content-Length") || EqualsNoCase(trimmed, "Transfer-Encoding"))
                return std::nullopt;
            continue;
        }
        out.headers.push_back({std::string(name), std::string(TrimOws(line.substr(colon + 1)))});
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

    // The last coding decides; earlier ones are only passed on.
    std::string_view lastCoding;
    bool anyCoding = false;
    for (std::string_view value : head.FindAll("Transfer-Encoding")) {
        while (!value.empty()) {
            const size_t comma = value.find(',');
            const std::string_view coding = TrimOws(value.substr(0, comma));
            if (!coding.empty()) {
                lastCoding = coding;
                anyCoding = true;
            }
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    if (anyCoding) {
        plan.framing = EqualsNoCase(lastCoding, "chunked") ? BodyFraming::Chunked : BodyFraming::UntilClose;
        return plan;
    }

    std::optional<std::uint64_t> length;
    for (std::string_view value : head.FindAll("Content-Length")) {
        while (true) {
            const size_t comma = value.find(',');
            const auto element = ParseLength(TrimOws(value.substr(0, comma)));
            if (!element || (length && *length != *element))
                return std::nullopt;
            length = element;
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    if (length) {
        plan.framing = BodyFraming::Length;
        plan.length = *length;
    }
    return plan;
}

} // namespace zarn
