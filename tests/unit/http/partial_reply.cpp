#include <gtest/gtest.h>

#include <string>

#include "http/PartialReply.h"
#include "support/ByName.h"

using namespace zarn;

namespace {

HttpReplyHead Head(const std::string& status, const std::string& lines)
{
    auto head = ParseReplyHead("HTTP/1.1 " + status + "\r\n" + lines + "\r\n");
    EXPECT_TRUE(head.has_value()) << lines;
    return head.value_or(HttpReplyHead{});
}

struct RangeCase {
    const char* name;
    const char* lines;
    bool valid;
    std::uint64_t first, last, complete;
};

class ContentRangeTest : public ::testing::TestWithParam<RangeCase> { };

TEST_P(ContentRangeTest, ParsesOnlyOneWholeByteRange)
{
    const RangeCase& c = GetParam();
    const auto range = ParseContentRange(Head("206 Partial Content", c.lines));
    ASSERT_EQ(range.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->complete, c.complete);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentRangeTest,
    ::testing::Values(RangeCase{"Plain", "Content-Range: bytes 10-99/100\r\n", true, 10, 99, 100},
        RangeCase{"UnitInCapitals", "Content-Range: BYTES 0-0/1\r\n", true, 0, 0, 1},
        RangeCase{"Largest", "Content-Range: bytes 0-9223372036854775806/9223372036854775807\r\n", true, 0,
            9223372036854775806ull, 9223372036854775807ull},
        RangeCase{"None", "", false, 0, 0, 0},
        RangeCase{"Twice", "Content-Range: bytes 10-99/100\r\nContent-Range: bytes 10-99/100\r\n", false, 0, 0, 0},
        RangeCase{"UnknownLength", "Content-Range: bytes 10-99/*\r\n", false, 0, 0, 0},
        RangeCase{"Unsatisfied", "Content-Range: bytes */100\r\n", false, 0, 0, 0},
        RangeCase{"OtherUnit", "Content-Range: items 10-99/100\r\n", false, 0, 0, 0},
        RangeCase{"LastBeforeFirst", "Content-Range: bytes 99-10/100\r\n", false, 0, 0, 0},
        RangeCase{"LastPastTheEnd", "Content-Range: bytes 10-100/100\r\n", false, 0, 0, 0},
        RangeCase{"Signed", "Content-Range: bytes +10-99/100\r\n", false, 0, 0, 0},
        RangeCase{"Blanks", "Content-Range: bytes 10 - 99/100\r\n", false, 0, 0, 0},
        RangeCase{"Wraps", "Content-Range: bytes 0-1/18446744073709551617\r\n", false, 0, 0, 0},
        RangeCase{"TwoRanges", "Content-Range: bytes 0-1,5-6/100\r\n", false, 0, 0, 0}),
    zarn::test::ByName());

struct ValidatorCase {
    const char* name;
    const char* lines;
    bool strong;
    bool isEtag;
    const char* text;
};

class StrongValidatorTest : public ::testing::TestWithParam<ValidatorCase> { };

TEST_P(StrongValidatorTest, TakesOnlyWhatProvesTheBytes)
{
    const ValidatorCase& c = GetParam();
    const auto validator = StrongValidator(Head("200 OK", c.lines));
    ASSERT_EQ(validator.has_value(), c.strong);
    if (!c.strong)
        return;
    EXPECT_EQ(validator->isEtag, c.isEtag);
    EXPECT_EQ(validator->text, c.text);
}

#define LM "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"

INSTANTIATE_TEST_SUITE_P(Table, StrongValidatorTest,
    ::testing::Values(ValidatorCase{"Etag", "ETag: \"abc\"\r\n", true, true, "\"abc\""},
        ValidatorCase{"EmptyEtag", "ETag: \"\"\r\n", true, true, "\"\""},
        ValidatorCase{"EtagBeforeDate", "ETag: \"x\"\r\n" LM "Date: Sun, 06 Nov 1994 08:49:38 GMT\r\n", true, true,
            "\"x\""},
        ValidatorCase{"WeakEtag", "ETag: W/\"abc\"\r\n", false, false, ""},
        // A weak ETag says the server itself vouches for no bytes, whatever the date says.
        ValidatorCase{"WeakEtagWithDates", "ETag: W/\"abc\"\r\n" LM "Date: Mon, 07 Nov 1994 08:49:37 GMT\r\n", false,
            false, ""},
        ValidatorCase{"UnquotedEtag", "ETag: abc\r\n", false, false, ""},
        ValidatorCase{"QuoteInsideEtag", "ETag: \"a\"b\"\r\n", false, false, ""},
        ValidatorCase{"BlankInsideEtag", "ETag: \"a b\"\r\n", false, false, ""},
        ValidatorCase{"TwoEtags", "ETag: \"a\"\r\nETag: \"b\"\r\n", false, false, ""},
        ValidatorCase{"DateASecondLater", LM "Date: Sun, 06 Nov 1994 08:49:38 GMT\r\n", true, false,
            "Sun, 06 Nov 1994 08:49:37 GMT"},
        ValidatorCase{"DateTheSameSecond", LM "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n", false, false, ""},
        ValidatorCase{"DateBefore", LM "Date: Sat, 05 Nov 1994 08:49:37 GMT\r\n", false, false, ""},
        ValidatorCase{"NoDate", LM, false, false, ""},
        ValidatorCase{"ObsoleteDateForm", LM "Date: Sunday, 06-Nov-94 09:49:37 GMT\r\n", false, false, ""},
        ValidatorCase{"None", "", false, false, ""}),
    zarn::test::ByName());

TEST(HttpDate, ReadsTheFixedFormOnly)
{
    EXPECT_EQ(ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(ParseHttpDate("Tue, 29 Feb 2028 23:59:59 GMT"), 1835481599);
    EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 UTC"));
    EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 24:00:00 GMT"));
    EXPECT_FALSE(ParseHttpDate("Sun, 6 Nov 1994 08:49:37 GMT"));
    EXPECT_FALSE(ParseHttpDate("Sun Nov  6 08:49:37 1994"));
    EXPECT_FALSE(ParseHttpDate("Xyz, 06 Nov 1994 08:49:37 GMT"));
}

} // namespace
