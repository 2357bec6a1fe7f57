/*
 * Helpers for the spool runner: a monotonic clock for deadlines, one-line messages on standard
 * error, the HTTP status found in zarn's console text, local log timestamps, and held/ names that
 * avoid earlier held jobs.
 */
#include "Text.h"

#include <ctime>
#include <unistd.h>

long long MonotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void Say(const std::string& text)
{
    const std::string line = "zarn-spool: " + text + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // nowhere left to say it
    }
}

std::optional<int> FindStatus(std::string_view console)
{
    static constexpr std::string_view kLine = "Status Code is ";
    for (size_t at = console.find(kLine); at != std::string_view::npos; at = console.find(kLine, at + 1)) {
        // A match counts only at the start of a line, so the phrase inside other text is passed
        // over.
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
        // One to three digits ending the line: "Status Code is 404\r" gives 404, while "Status
        // Code is 2000" stops at four digits and gives nothing.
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
    // Drops the last four characters, so "a.job" at attempt 2 becomes "held/a.2.job".
    const std::string stem = name.substr(0, name.size() - 4); // every job name ends in .job
    return "held/" + stem + "." + std::to_string(attempt) + ".job";
}
