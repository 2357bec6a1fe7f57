/*
 * Checks that CString::Find gives a zero-based index or -1, also from a start past the end, and
 * that Mid and Left clamp out-of-range starts and counts instead of failing.
 */
#include <gtest/gtest.h>

#include "compat/CString.h"

namespace {

TEST(CString, FindGivesFirstPositionOrMinusOne)
{
    CString s("ab\rcd\r");
    EXPECT_EQ(s.Find('\r'), 2);
    EXPECT_EQ(s.Find('\r', 3), 5);
    EXPECT_EQ(s.Find('x'), -1);
    EXPECT_EQ(s.Find('\r', 6), -1);
    EXPECT_EQ(CString().Find('a'), -1);
}

TEST(CString, MidAndLeftClampOutOfRangeRequests)
{
    CString s("abcdef");
    EXPECT_EQ(s.Mid(2, 3).Str(), "cde");
    EXPECT_EQ(s.Mid(4).Str(), "ef");
    EXPECT_EQ(s.Mid(6).Str(), "");
    EXPECT_EQ(s.Mid(8).Str(), "");
    EXPECT_EQ(s.Mid(3, 100).Str(), "def");
    EXPECT_EQ(s.Left(0).Str(), "");
    EXPECT_EQ(s.Left(10).Str(), "abcdef");
}

} // namespace
