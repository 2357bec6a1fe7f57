/*
 * Reads from a reply head what resuming a cut body needs: a strong validator to send back, and the
 * single range a 206 covers. Each header it reads must appear exactly once, through OnlyValue. The
 * date parser accepts only the fixed 29-character IMF-fixdate and turns it into epoch seconds with
 * a civil-day formula. A Last-Modified counts only when both it and Date parse and differ by at
 * least one second. Content-Range is split at the first space, dash and slash, and its three
 * numbers must satisfy first <= last < complete.
 */
#include "http/PartialReply.h"

#include <array>

#include "util/AsciiText.h"
#include "util/Decimal.h"

namespace zarn {

namespace {

// The value of the only header called name; empty when it is missing or repeated.
std::optional<std::string_view> OnlyValue(const HttpReplyHead& head, std::string_view name)
{
    // Both a missing header (size 0) and a repeated one (size 2 or more) give empty.
    const auto values = head.FindAll(name);
    if (values.size() != 1)
        return std::nullopt;
    return values.front();
}

// opaque-tag = DQUOTE *etagc DQUOTE, etagc = %x21 / %x23-7E / obs-text.
bool IsStrongEtag(std::string_view tag)
{
    if (tag.size() < 2 || tag.size() > kMaxValidator || tag.front() != '"' || tag.back() != '"')
        return false;
    for (char c : tag.substr(1, tag.size() - 2)) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned cast lets bytes 0x80 and above pass as obs-text; a blank, a control byte, a
        // quote or DEL inside refuses it, and W/"x" fails earlier because it does not start with a
        // quote.
        if (u < 0x21 || u == '"' || u == 0x7F)
            return false;
    }
    return true;
}

// Reads count digits starting at at; the caller must keep them inside text, as ParseHttpDate does
// by fixing the length at 29 first.
std::optional<int> Digits(std::string_view text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!IsAsciiDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d)
{
    // Moves January and February to the end of the previous year so the leap day falls last; for
    // 1970-01-01, y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

std::optional<std::int64_t> ParseHttpDate(std::string_view text)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT": every character has its place.
    static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> kMonths
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' '
        || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return std::nullopt;
    // The weekday only has to be one of the seven names; it is not compared with the date.
    bool dayKnown = false;
    for (auto day : kDays)
        dayKnown = dayKnown || text.substr(0, 3) == day;
    int month = 0;
    for (size_t i = 0; i < kMonths.size(); ++i)
        if (text.substr(8, 3) == kMonths[i])
            month = static_cast<int>(i) + 1;
    const auto day = Digits(text, 5, 2);
    const auto year = Digits(text, 12, 4);
    const auto hour = Digits(text, 17, 2);
    const auto minute = Digits(text, 20, 2);
    const auto second = Digits(text, 23, 2);
    // A second of 60 is admitted for a leap second.
    if (!dayKnown || month == 0 || !day || !year || !hour || !minute || !second || *day < 1 || *day > 31
        || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    // "Sun, 06 Nov 1994 08:49:37 GMT" gives 9075 days * 86400 + 31777 = 784111777.
    return DaysFromCivil(*year, month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<Validator> StrongValidator(const HttpReplyHead& head)
{
    // Once any ETag is present, Last-Modified is never consulted, even when that ETag is refused.
    if (!head.FindAll("ETag").empty()) {
        // A weak or garbled ETag says the server has no byte-exact identity to offer.
        const auto tag = OnlyValue(head, "ETag");
        if (!tag || !IsStrongEtag(*tag))
            return std::nullopt;
        return Validator{true, std::string(*tag)};
    }
    const auto modified = OnlyValue(head, "Last-Modified");
    const auto date = OnlyValue(head, "Date");
    if (!modified || !date)
        return std::nullopt;
    const auto modifiedAt = ParseHttpDate(*modified);
    const auto sentAt = ParseHttpDate(*date);
    // Changed within the second it was served, the page could change again
    // without its date moving (RFC 9110 8.8.2.2).
    if (!modifiedAt || !sentAt || *sentAt - *modifiedAt < 1)
        return std::nullopt;
    // The date text is kept as received, since it is what gets sent back.
    return Validator{false, std::string(*modified)};
}

std::optional<ContentRange> ParseContentRange(const HttpReplyHead& head)
{
    const auto value = OnlyValue(head, "Content-Range");
    if (!value)
        return std::nullopt;
    std::string_view text = *value;
    const size_t space = text.find(' ');
    if (space == std::string_view::npos || !EqualsNoCase(text.substr(0, space), "bytes"))
        return std::nullopt;
    text.remove_prefix(space + 1);
    const size_t dash = text.find('-');
    const size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = ParseDecimal(text.substr(0, dash));
    const auto last = ParseDecimal(text.substr(dash + 1, slash - dash - 1));
    const auto complete = ParseDecimal(text.substr(slash + 1));
    // "bytes 100-199/1000" gives 100, 199, 1000; "bytes 0-1000/1000" is refused because last must
    // stay below complete.
    if (!first || !last || !complete || *first > *last || *last >= *complete)
        return std::nullopt;
    return ContentRange{*first, *last, *complete};
}

} // namespace zarn
