#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Nanoseconds on the monotonic clock, for deadlines.
long long MonotonicNs();

// Writes "zarn-spool: TEXT" as one line on standard error.
void Say(const std::string& text);

// The status zarn printed in its console text ("Status Code is N"), if any.
std::optional<int> FindStatus(std::string_view console);

// Local time as 2026-12-16T01:56:00+0100.
std::string TimeStamp(std::time_t when);

// held/NAME, or held/STEM.N.job when N earlier held jobs took the name.
std::string HeldName(const std::string& name, unsigned attempt);
