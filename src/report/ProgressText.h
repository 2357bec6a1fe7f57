#pragma once
// The text of the progress line, apart from any terminal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct ProgressFigures {
    std::uint64_t bytes = 0;            // copied so far
    std::optional<std::uint64_t> total; // the body's length, when the reply gave it
    double seconds = 0;                 // since the copy began
};

// "1.50 MiB of 4.00 MiB  37%  512 KiB/s  0:05 left", or "1.50 MiB  512 KiB/s"
// without a length. Parts are dropped from the right until the text fits in
// columns; empty when not even the byte count fits.
std::string FormatProgress(const ProgressFigures& figures, size_t columns);

// Three significant digits at most, in binary units: "999 B", "1.00 KiB", "12.3 MiB", "1023 GiB".
std::string FormatBytes(std::uint64_t bytes);

// "0:07", "59:59", "1:00:00".
std::string FormatDuration(std::uint64_t seconds);
