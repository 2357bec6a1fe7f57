// The reply head: finding its end as the bytes arrive, parsing it, and the
// body framing it announces.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

void CheckHead(const zarn::HttpReplyHead& head, std::string_view text)
{
    FUZZ_CHECK(text.size() <= zarn::kMaxReplyHead);
    FUZZ_CHECK(zarn::LooksLikeHttp(text));
    FUZZ_CHECK(head.status >= 100 && head.status <= 999);
    for (const auto& header : head.headers) {
        FUZZ_CHECK(zarn::IsToken(header.name));
        FUZZ_CHECK(header.value.find('\n') == std::string::npos);
        FUZZ_CHECK(zarn::TrimOws(header.value).size() == header.value.size());
    }

    const auto plan = zarn::PlanBody(head);
    const bool noBody = head.status < 200 || head.status == 204 || head.status == 304;
    if (noBody) {
        FUZZ_CHECK(plan && plan->framing == zarn::BodyFraming::None);
        return;
    }
    bool codings = false;
    for (std::string_view value : head.FindAll("Transfer-Encoding"))
        codings = codings || value.find_first_not_of(", \t") != std::string_view::npos;
    if (codings) {
        FUZZ_CHECK(plan && plan->framing != zarn::BodyFraming::Length);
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
