#include "Text.h"

#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char limitLow = k == 1 ? low : 0x80;
        const unsigned char limitHigh = k == 1 ? high : 0xBF;
        if (byte(i + k) < limitLow || byte(i + k) > limitHigh)
            return 0;
    }
    return length;
}

} // namespace

std::string EscapeName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            if (const size_t length = Utf8Length(name, i)) {
                out.append(name.substr(i, length));
                i += length;
                continue;
            }
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

std::optional<int> FindStatus(std::string_view console)
{
    static constexpr std::string_view kLine = "Status Code is ";
    for (size_t at = console.find(kLine); at != std::string_view::npos; at = console.find(kLine, at + 1)) {
        if (at != 0 && console[at - 1] != '\n')
            continue;
        int status = 0;
        size_t digits = 0;
        for (size_t i = at + kLine.size(); i < console.size() && digits < 4; ++i, ++digits) {
            if (console[i] < '0' || console[i] > '9')
                break;
            status = status * 10 + (console[i] - '0');
        }
        const size_t end = at + kLine.size() + digits;
        if (digits > 0 && digits < 4
            && (end == console.size() || console[end] == '\n' || console[end] == '\r'))
            return status;
    }
    return std::nullopt;
}

std::string TimeStamp(std::time_t when)
{
    std::tm local{};
    char text[64];
    if (::localtime_r(&when, &local) == nullptr
        || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "-";
    return text;
}

std::string HeldName(const std::string& name, unsigned attempt)
{
    if (attempt == 0)
        return "held/" + name;
    const std::string stem = name.substr(0, name.size() - 4); // every job name ends in .job
    return "held/" + stem + "." + std::to_string(attempt) + ".job";
}
