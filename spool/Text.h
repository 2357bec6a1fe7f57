#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// A file name as one printable line: control bytes, backslashes and bytes
// that are not UTF-8 become escapes (\n, \t, \\, \xHH); valid UTF-8 stays.
std::string EscapeName(std::string_view name);

// The status zarn printed in its console text ("Status Code is N"), if any.
std::optional<int> FindStatus(std::string_view console);

// Local time as 2026-12-16T01:56:00+0100.
std::string TimeStamp(std::time_t when);

// held/NAME, or held/STEM.N.job when N earlier held jobs took the name.
std::string HeldName(const std::string& name, unsigned attempt);
