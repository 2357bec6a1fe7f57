#pragma once
// Reading a decimal number from outside: one rule for every count a peer or
// a file gives.
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/AsciiText.h"

namespace zarn {

// A number written in decimal digits only, below 2^63; empty for anything
// else (a sign, a blank, no digits), so that a number that would wrap is
// refused rather than read short.
inline std::optional<std::uint64_t> ParseDecimal(std::string_view s)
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

} // namespace zarn
