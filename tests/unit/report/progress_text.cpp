#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "report/ProgressText.h"

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

struct BytesCase {
    const char* name;
    std::uint64_t bytes;
    const char* text;
};

class BytesText : public ::testing::TestWithParam<BytesCase> { };

TEST_P(BytesText, ThreeDigitsCutNotRounded)
{
    EXPECT_EQ(FormatBytes(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, BytesText,
    ::testing::Values(BytesCase{"Zero", 0, "0 B"}, BytesCase{"LastInBytes", 1023, "1023 B"},
        BytesCase{"OneKiB", KiB, "1.00 KiB"}, BytesCase{"Half", KiB + 512, "1.50 KiB"},
        BytesCase{"JustBelowTen", 10 * KiB - 1, "9.99 KiB"}, BytesCase{"Ten", 10 * KiB, "10.0 KiB"},
        BytesCase{"JustBelowHundred", 100 * KiB - 1, "99.9 KiB"}, BytesCase{"Hundred", 100 * KiB, "100 KiB"},
        BytesCase{"LastInKiB", MiB - 1, "1023 KiB"}, BytesCase{"OneMiB", MiB, "1.00 MiB"},
        BytesCase{"Gigabytes", 5 * GiB + 300 * MiB, "5.29 GiB"},
        BytesCase{"Largest", std::numeric_limits<std::uint64_t>::max(), "15.9 EiB"}),
    CaseName<BytesCase>);

struct DurationCase {
    const char* name;
    std::uint64_t seconds;
    const char* text;
};

class DurationText : public ::testing::TestWithParam<DurationCase> { };

TEST_P(DurationText, MinutesAndSecondsThenHours)
{
    EXPECT_EQ(FormatDuration(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, DurationText,
    ::testing::Values(DurationCase{"Zero", 0, "0:00"}, DurationCase{"Seconds", 7, "0:07"},
        DurationCase{"LastWithoutHours", 3599, "59:59"}, DurationCase{"OneHour", 3600, "1:00:00"},
        DurationCase{"HundredHours", 360000 + 61, "100:01:01"}),
    CaseName<DurationCase>);

struct LineCase {
    const char* name;
    std::uint64_t bytes;
    std::optional<std::uint64_t> total;
    double seconds;
    size_t columns;
    const char* text;
};

class ProgressLineText : public ::testing::TestWithParam<LineCase> { };

TEST_P(ProgressLineText, FitsTheColumns)
{
    const LineCase& c = GetParam();
    const std::string text = FormatProgress(ProgressFigures{c.bytes, c.total, c.seconds}, c.columns);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), c.columns);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressLineText,
    ::testing::Values(
        // 3 MiB left at 512 KiB/s.
        LineCase{"Full", MiB, 4 * MiB, 2, 79, "1.00 MiB of 4.00 MiB  25%  512 KiB/s  0:06 left"},
        LineCase{"ExactFit", MiB, 4 * MiB, 2, 47, "1.00 MiB of 4.00 MiB  25%  512 KiB/s  0:06 left"},
        LineCase{"NoRoomForTimeLeft", MiB, 4 * MiB, 2, 46, "1.00 MiB of 4.00 MiB  25%  512 KiB/s"},
        LineCase{"NoRoomForRate", MiB, 4 * MiB, 2, 35, "1.00 MiB of 4.00 MiB  25%"},
        LineCase{"NoRoomForTotal", MiB, 4 * MiB, 2, 24, "1.00 MiB  25%"},
        LineCase{"OnlyTheCount", MiB, 4 * MiB, 2, 12, "1.00 MiB"},
        LineCase{"NothingFits", MiB, 4 * MiB, 2, 7, ""},
        LineCase{
            "TimeLeftRoundsUp", MiB, 4 * MiB, 2.5, 79, "1.00 MiB of 4.00 MiB  25%  409 KiB/s  0:08 left"},
        LineCase{"Complete", 4 * MiB, 4 * MiB, 2, 79, "4.00 MiB of 4.00 MiB  100%  2.00 MiB/s  0:00 left"},
        LineCase{"NoLength", MiB, std::nullopt, 2, 79, "1.00 MiB  512 KiB/s"},
        LineCase{"NoLengthNarrow", MiB, std::nullopt, 2, 18, "1.00 MiB"},
        // A body that outgrows its Content-Length shows as one without.
        LineCase{"BeyondTheLength", 5 * MiB, 4 * MiB, 2, 79, "5.00 MiB  2.50 MiB/s"},
        LineCase{"ZeroLength", 10, 0, 2, 79, "10 B  5 B/s"},
        LineCase{"NoTimeYet", 0, 4 * MiB, 0, 79, "0 B of 4.00 MiB  0%"},
        // Under a byte a second: neither a rate nor a time left worth showing.
        LineCase{"Crawling", 1, GiB, 10, 79, "1 B of 1.00 GiB  0%"},
        LineCase{
            "TimeLeftBeyondHundredHours", MiB, 2000 * GiB, 1, 79, "1.00 MiB of 1.95 TiB  0%  1.00 MiB/s"}),
    CaseName<LineCase>);

} // namespace
