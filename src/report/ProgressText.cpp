#include "report/ProgressText.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

// Time left beyond this says nothing a user can act on.
constexpr double kLongestEstimate = 100.0 * 3600;

std::string Printed(const char* format, auto... values)
{
    char text[48];
    int n = std::snprintf(text, sizeof text, format, values...);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

} // namespace

std::string FormatBytes(std::uint64_t bytes)
{
    if (bytes < 1024)
        return Printed("%" PRIu64 " B", bytes);
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    size_t unit = 0;
    while (unit + 1 < std::size(kUnits) && (bytes >> (10 * (unit + 1))) >= 1024)
        ++unit;
    // Below 1024 * 1024 units of the next smaller size: hundredths fit with room to spare.
    const std::uint64_t hundredths = (bytes >> (10 * unit)) * 100 / 1024;
    const char* name = kUnits[unit];
    // Cut, not rounded: the figure never runs ahead of what arrived.
    if (hundredths < 1000)
        return Printed("%" PRIu64 ".%02" PRIu64 " %s", hundredths / 100, hundredths % 100, name);
    if (hundredths < 10000)
        return Printed("%" PRIu64 ".%" PRIu64 " %s", hundredths / 100, hundredths / 10 % 10, name);
    return Printed("%" PRIu64 " %s", hundredths / 100, name);
}

std::string FormatDuration(std::uint64_t seconds)
{
    const std::uint64_t hours = seconds / 3600;
    const std::uint64_t minutes = seconds / 60 % 60;
    if (hours > 0)
        return Printed("%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, hours, minutes, seconds % 60);
    return Printed("%" PRIu64 ":%02" PRIu64, minutes, seconds % 60);
}

std::string FormatProgress(const ProgressFigures& figures, size_t columns)
{
    // A length the body has outgrown was not the body's length.
    std::optional<std::uint64_t> total = figures.total;
    if (total && (*total == 0 || figures.bytes > *total))
        total.reset();
    const double rate = figures.seconds > 0 ? static_cast<double>(figures.bytes) / figures.seconds : 0;

    const std::string bytes = FormatBytes(figures.bytes);
    std::string ofTotal;
    std::string percent;
    std::string left;
    if (total) {
        ofTotal = " of " + FormatBytes(*total);
        const double share = static_cast<double>(figures.bytes) * 100 / static_cast<double>(*total);
        percent = Printed("%u%%", static_cast<unsigned>(share));
        if (rate > 0) {
            const double seconds = std::ceil(static_cast<double>(*total - figures.bytes) / rate);
            if (seconds <= kLongestEstimate)
                left = FormatDuration(static_cast<std::uint64_t>(seconds)) + " left";
        }
    }
    const std::string speed
        = rate >= 1 ? FormatBytes(static_cast<std::uint64_t>(rate)) + "/s" : std::string();

    // From the fullest form down to the bare count; the first that fits is shown.
    const std::string_view forms[][4] = {
        {ofTotal, percent, speed, left},
        {ofTotal, percent, speed, {}},
        {ofTotal, percent, {}, {}},
        {{}, percent, {}, {}},
        {{}, {}, {}, {}},
    };
    for (const auto& form : forms) {
        std::string text = bytes;
        text += form[0];
        for (size_t i = 1; i < 4; ++i)
            if (!form[i].empty()) {
                text += "  ";
                text += form[i];
            }
        if (text.size() <= columns)
            return text;
    }
    return {};
}
