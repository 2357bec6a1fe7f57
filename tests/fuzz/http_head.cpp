// The reply head: finding its end as the bytes arrive, parsing it, and the
// body framing it announces.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "util/AsciiText.h"
#include "http/HttpHead.h"

namespace {

bool EndsHead(std::string_view head)
{
    return head.ends_with("\n\n") || head.ends_with("\n\r\n");
}

void CheckHeadEnd(std::string_view data, std::size_t end)
{
    FUZZ_CHECK(end <= data.size());
    if (end == 0) {
        FUZZ_CHECK(data.find("\n\n") == std::string_view::npos);
        FUZZ_CHECK(data.find("\n\r\n") == std::string_view::npos);
        return;
    }
    FUZZ_CHECK(EndsHead(data.substr(0, end)));
    FUZZ_CHECK(zarn::FindHeadEnd(data.substr(0, end - 1)) == 0); // the first end, not a later one

    // The exchange searches only what is new and the 2 bytes before it.
    for (const std::size_t scanned : {data.size() / 2, data.size() / 3, end - 1}) {
        if (zarn::FindHeadEnd(data.substr(0, scanned)) != 0)
            continue;
        const std::size_t from = scanned > 2 ? scanned - 2 : 0;
        const std::size_t found = zarn::FindHeadEnd(data.substr(from));
        FUZZ_CHECK(found != 0 && from + found == end);
    }
}

// Content-Length as a plain reading of the headers: one number below 2^63,
// however often and in however many comma-separated elements it is given.
std::optional<std::uint64_t> ExpectedLength(const zarn::HttpReplyHead& head, bool& valid)
{
    valid = true;
    std::optional<std::uint64_t> length;
    for (std::string_view value : head.FindAll("Content-Length")) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = value.find(',', start);
            const std::string_view element
                = zarn::TrimOws(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
            std::uint64_t number = 0;
            const auto [end, error]
                = std::from_chars(element.data(), element.data() + element.size(), number);
            if (element.empty() || error != std::errc() || end != element.data() + element.size()
                || element.front() == '+' || number > static_cast<std::uint64_t>(INT64_MAX)
                || (length && *length != number)) {
                valid = false;
                return std::nullopt;
            }
            length = number;
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
    }
    return length;
}

// The lines after the status line that start a header: none may be dropped.
std::size_t HeaderLines(std::string_view text)
{
    std::size_t count = 0;
    text.remove_prefix(text.find('\n') + 1);
    while (!text.empty()) {
        const std::string_view line = text.substr(0, text.find('\n'));
        if (line.empty() || line == "\r")
            break;
        if (line.front() != ' ' && line.front() != '\t')
            ++count;
        text.remove_prefix(line.size() + 1);
    }
    return count;
}

bool FramesBody(std::string_view name)
{
    return zarn::EqualsNoCase(name, "Content-Length") || zarn::EqualsNoCase(name, "Transfer-Encoding");
}

// The transfer codings named, in order, in lower case.
std::vector<std::string> Codings(const zarn::HttpReplyHead& head)
{
    std::vector<std::string> codings;
    for (std::string_view value : head.FindAll("Transfer-Encoding")) {
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            if (comma == std::string_view::npos)
                comma = value.size();
            const std::string_view coding = zarn::TrimOws(value.substr(start, comma - start));
            if (!coding.empty())
                codings.push_back(zarn::ToLowerAscii(coding));
            start = comma + 1;
        }
    }
    return codings;
}

void CheckHead(const zarn::HttpReplyHead& head, std::string_view text)
{
    FUZZ_CHECK(text.size() <= zarn::kMaxReplyHead);
    FUZZ_CHECK(zarn::LooksLikeHttp(text));
    FUZZ_CHECK(text.find('\0') == std::string_view::npos);
    FUZZ_CHECK(head.status >= 100 && head.status <= 999);
    FUZZ_CHECK(head.headers.size() == HeaderLines(text));
    for (const auto& header : head.headers) {
        FUZZ_CHECK(zarn::IsToken(header.name));
        FUZZ_CHECK(header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        FUZZ_CHECK(zarn::TrimOws(header.value).size() == header.value.size());
        if (FramesBody(header.name)) {
            for (char c : header.value)
                FUZZ_CHECK(c == '\t' || !zarn::IsAsciiControl(c));
        }
    }

    const auto plan = zarn::PlanBody(head);
    const bool noBody = head.status < 200 || head.status == 204 || head.status == 304;
    if (noBody) {
        FUZZ_CHECK(plan && plan->framing == zarn::BodyFraming::None);
        return;
    }
    // Only chunked, once and last, and identity, which changes nothing;
    // identity alone leaves the end to the close, and a length beside it
    // would make that a guess.
    const std::vector<std::string> codings = Codings(head);
    if (!codings.empty()) {
        const auto chunked = std::count(codings.begin(), codings.end(), "chunked");
        const auto identity = std::count(codings.begin(), codings.end(), "identity");
        const auto size = static_cast<std::ptrdiff_t>(codings.size());
        if (chunked == 1 && codings.back() == "chunked" && identity == size - 1) {
            FUZZ_CHECK(plan && plan->framing == zarn::BodyFraming::Chunked);
        } else if (identity == size && head.FindAll("Content-Length").empty()) {
            FUZZ_CHECK(plan && plan->framing == zarn::BodyFraming::UntilClose);
        } else {
            FUZZ_CHECK(!plan);
        }
        return;
    }
    bool valid = true;
    const auto length = ExpectedLength(head, valid);
    FUZZ_CHECK(plan.has_value() == valid);
    if (!plan)
        return;
    if (length) {
        FUZZ_CHECK(plan->framing == zarn::BodyFraming::Length && plan->length == *length);
        FUZZ_CHECK(plan->length <= static_cast<std::uint64_t>(INT64_MAX));
    } else {
        FUZZ_CHECK(plan->framing == zarn::BodyFraming::UntilClose);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The exchange gives up as soon as the start plainly is not HTTP: more bytes must not change that.
    if (!zarn::LooksLikeHttp(bytes.substr(0, size / 2)))
        FUZZ_CHECK(!zarn::LooksLikeHttp(bytes));
    const std::size_t end = zarn::FindHeadEnd(bytes);
    CheckHeadEnd(bytes, end);

    // The exchange parses exactly the located head; without an end, nothing may parse.
    const std::string_view head = end != 0 ? bytes.substr(0, end) : bytes;
    if (const auto parsed = zarn::ParseReplyHead(head)) {
        FUZZ_CHECK(end != 0); // only a whole head parses
        CheckHead(*parsed, head);
    }
    return 0;
}
