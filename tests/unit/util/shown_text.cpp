#include "util/ShownText.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ByName.h"

namespace {

using zarn::test::ByName;

using zarn::ShownText;

struct ShownCase {
    const char* name;
    std::string text;
    std::string shown;
};

class ShownTextTable : public ::testing::TestWithParam<ShownCase> { };

TEST_P(ShownTextTable, EscapesControlBytesOnly)
{
    EXPECT_EQ(ShownText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Texts, ShownTextTable,
    ::testing::Values(
        ShownCase{"Plain", "http://example.com/a b?q=1&r=%41", "http://example.com/a b?q=1&r=%41"},
        ShownCase{"Empty", "", ""},
        ShownCase{"LineFeedAndCarriageReturn", "a\nStatus Code is 200\rb", "a\\x0AStatus Code is 200\\x0Db"},
        ShownCase{
            "EveryC0AndDel", std::string("\x00\x01\x09\x1b\x1f\x7f", 6), "\\x00\\x01\\x09\\x1B\\x1F\\x7F"},
        ShownCase{"RawC1",
            "a\x80z\x9b"
            "2J\x9f",
            "a\\x80z\\x9B2J\\x9F"},
        ShownCase{"Utf8EncodedC1",
            "a\xc2\x80z\xc2\x9b"
            "2J\xc2\x9f",
            "a\\xC2\\x80z\\xC2\\x9B2J\\xC2\\x9F"},
        ShownCase{"Utf8LettersStay", "caf\xc3\xa9 \xc2\xa0\xc4\x80\xc4\x9b \xe2\x82\xac \xf0\x9f\x98\x80",
            "caf\xc3\xa9 \xc2\xa0\xc4\x80\xc4\x9b \xe2\x82\xac \xf0\x9f\x98\x80"},
        ShownCase{"Latin1LettersStay", "caf\xe9 \xa0\xff\xc3", "caf\xe9 \xa0\xff\xc3"},
        // Bytes that are no UTF-8 sequence are taken one by one.
        ShownCase{"OverlongIsNoSequence", "\xc0\x8a\xe0\x80\x9b", "\xc0\\x8A\xe0\\x80\\x9B"},
        ShownCase{"SurrogateIsNoSequence", "\xed\xa0\x80", "\xed\xa0\\x80"},
        ShownCase{"CutSequence", "\xe2\x82", "\xe2\\x82"},
        ShownCase{"ContinuationAfterLetter", "\xc3\xa9\x85", "\xc3\xa9\\x85"},
        // A backslash is doubled only where it would read as an escape.
        ShownCase{"BackslashAlone", "C:\\dir\\file", "C:\\dir\\file"},
        ShownCase{"BackslashBeforeX", "a\\x41", "a\\\\x41"},
        ShownCase{"BackslashBeforeBackslash", "\\\\host", "\\\\\\host"},
        ShownCase{"BackslashBeforeEscapedByte", "a\\\n", "a\\\\\\x0A"},
        ShownCase{"BackslashAtEnd", "a\\", "a\\"}, ShownCase{"CapitalXStays", "\\X41", "\\X41"}),
    ByName());

// Every byte string reads back from its shown form, so the form is unambiguous.
std::string ReadBack(std::string_view shown)
{
    std::string bytes;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '\\') {
            bytes.push_back('\\');
            ++i;
        } else if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
            bytes.push_back(static_cast<char>(std::stoi(std::string(shown.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            bytes.push_back(shown[i]);
        }
    }
    return bytes;
}

TEST(ShownText, ReadsBackToTheSameBytes)
{
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
        all.push_back('\\');
        all += "\xc2";
        all.push_back(static_cast<char>(b));
    }
    for (const std::string& text : {all, std::string("\\x\\\\\\\x1b\\x1B\xc2\x9b\\"), std::string("x\\")}) {
        const std::string shown = ShownText(text);
        EXPECT_EQ(ReadBack(shown), text) << shown;
        for (size_t i = 0; i < shown.size(); ++i) {
            const auto byte = static_cast<unsigned char>(shown[i]);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "at " << i << " in " << shown;
            const auto next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
            EXPECT_FALSE(byte == 0xc2 && next >= 0x80 && next <= 0x9f) << "at " << i << " in " << shown;
        }
    }
}

TEST(ShownText, LimitCutsAtACharacterAndSaysSo)
{
    EXPECT_EQ(ShownText("abcdef", 4), "abcd...");
    EXPECT_EQ(ShownText("abcd", 4), "abcd");
    // Never half a character: the cut moves back to the start of "é".
    EXPECT_EQ(ShownText("abc\xc3\xa9z", 4), "abc...");
    EXPECT_EQ(ShownText("ab\n\ncd", 3), "ab\\x0A...");
}

} // namespace
