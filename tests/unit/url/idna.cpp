#include "url/Idna.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ByName.h"
#include "url/Idn2Library.h"
#include "url/Url.h"

namespace {

using zarn::test::ByName;

struct ConversionCase {
    std::string name;
    std::string host;
    std::string ascii;  // empty: refused
    std::string reason; // the start of the reason when refused
};

class ToAsciiHostTable : public ::testing::TestWithParam<ConversionCase> { };

TEST_P(ToAsciiHostTable, ConvertsByIdna2008WithUts46Mapping)
{
    const ConversionCase& c = GetParam();
    std::string ascii = "stale";
    std::string note;
    const bool converted = zarn::ToAsciiHost(c.host, ascii, &note);
    if (!c.ascii.empty()) {
        ASSERT_TRUE(converted) << note;
        EXPECT_EQ(ascii, c.ascii);
        EXPECT_TRUE(zarn::IsValidHostName(ascii));
        return;
    }
    ASSERT_FALSE(converted) << ascii;
    EXPECT_TRUE(ascii.empty());
    const std::string start = "Note: the host name '";
    ASSERT_EQ(note.substr(0, start.size()), start);
    const std::string because = "' cannot be converted to ASCII: " + c.reason;
    EXPECT_NE(note.find(because), std::string::npos) << note;
    EXPECT_EQ(note.find('\n'), note.size() - 1) << note;
}

const std::string kLongLabel = "\xC3\xBC" + std::string(58, 'a'); // 63 bytes, 66 as an A-label
const std::string kManyLabels = [] {
    std::string name = "\xC3\xBC";
    for (int i = 0; i < 130; ++i)
        name += ".a";
    return name;
}();

INSTANTIATE_TEST_SUITE_P(Names, ToAsciiHostTable,
    ::testing::Values(ConversionCase{"Plain",
                          "b\xC3\xBC"
                          "cher.test",
                          "xn--bcher-kva.test", ""},
        ConversionCase{"UpperCaseIsMapped",
            "B\xC3\x9C"
            "CHER.TEST",
            "xn--bcher-kva.test", ""},
        ConversionCase{"MixedLabels",
            "www.b\xC3\xBC"
            "cher.Test",
            "www.xn--bcher-kva.test", ""},
        // U+FF0E FULLWIDTH FULL STOP and U+3002 IDEOGRAPHIC FULL STOP are dots.
        ConversionCase{"FullwidthDot",
            "b\xC3\xBC"
            "cher\xEF\xBC\x8Etest",
            "xn--bcher-kva.test", ""},
        ConversionCase{"IdeographicDot",
            "b\xC3\xBC"
            "cher\xE3\x80\x82test",
            "xn--bcher-kva.test", ""},
        ConversionCase{"FullwidthLettersBecomeAscii",
            "\xEF\xBD\x85\xEF\xBD\x98\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x90\xEF\xBD\x8C\xEF\xBD\x85\xEF\xBC\x8E"
            "\xEF\xBD\x83\xEF\xBD\x8F\xEF\xBD\x8D",
            "example.com", ""},
        // Non-transitional: the sharp s stays itself rather than becoming "ss".
        ConversionCase{"SharpSIsKept", "fa\xC3\x9F.de", "xn--fa-hia.de", ""},
        ConversionCase{"TrailingDotIsKept",
            "b\xC3\xBC"
            "cher.test.",
            "xn--bcher-kva.test.", ""},
        ConversionCase{"LabelTooLongAfterConversion", kLongLabel + ".test", "", "IDNA2008 refuses it ("},
        ConversionCase{"NameTooLongAfterConversion", kManyLabels, "", "IDNA2008 refuses it ("},
        ConversionCase{"DisallowedCharacter", "\xE2\x98\x83.test", "", "IDNA2008 refuses it ("},
        ConversionCase{"LeadingHyphen", "-\xC3\xBC.test", "", "IDNA2008 refuses it ("},
        ConversionCase{"BadPunycodeLabel", "\xC3\xBC.xn--zz", "", "IDNA2008 refuses it ("},
        ConversionCase{"InvalidUtf8",
            "b\xFC"
            "cher.test",
            "", "it is not valid UTF-8"},
        ConversionCase{"Surrogate", "\xED\xA0\x80.test", "", "it is not valid UTF-8"},
        ConversionCase{"Overlong", "a\xC0\xAF.test", "", "it is not valid UTF-8"},
        ConversionCase{"NulByte", std::string("\xC3\xBC\0.test", 8), "", "it holds a NUL byte"},
        // The mapping makes a ':' of U+FF1A, and keeps a blank: no host name holds either.
        ConversionCase{"FullwidthColon",
            "b\xC3\xBC"
            "cher.test\xEF\xBC\x9A"
            "80",
            "", "it becomes 'xn--bcher-kva.test:80', which is no valid host name"},
        ConversionCase{"Blank", "a b.\xC3\xBC", "", "it becomes 'a b.xn--tda', which is no valid host name"},
        ConversionCase{"TooLong", std::string(2085, 'a') + "\xC3\xBC", "", "it is longer than 2084 bytes"}),
    ByName());

TEST(ToAsciiHost, NoteShowsTheNameAsWrittenWithControlBytesEscaped)
{
    std::string ascii;
    std::string note;
    ASSERT_FALSE(zarn::ToAsciiHost("\xC3\xBC\x1B[2J.test", ascii, &note));
    const std::string shown = "Note: the host name '\xC3\xBC\\x1B[2J.test' cannot be converted";
    EXPECT_EQ(note.substr(0, shown.size()), shown);
}

TEST(ToAsciiHost, MissingLibraryIsNamedWithItsPackage)
{
    std::string whyNot;
    EXPECT_EQ(zarn::OpenIdn2("libidn2-not-there.so.0", whyNot), nullptr);
    EXPECT_NE(whyNot.find("libidn2-not-there.so.0"), std::string::npos) << whyNot;

    std::string ascii;
    std::string note;
    EXPECT_FALSE(zarn::ToAsciiHostWith(nullptr, whyNot,
        "b\xC3\xBC"
        "cher.test",
        ascii, &note));
    EXPECT_EQ(note,
        "Note: the host name 'b\xC3\xBC"
        "cher.test' cannot be converted to ASCII: the IDN library libidn2.so.0 "
        "could not be loaded ("
            + whyNot + "); install the package libidn2-0\n");
}

struct CrackCase {
    std::string name;
    std::string url;
    std::string host; // empty: refused
    INTERNET_PORT port;
    bool noted; // a refusal that comes with a note
};

class CrackIdnTable : public ::testing::TestWithParam<CrackCase> { };

TEST_P(CrackIdnTable, TheCrackerGivesTheALabel)
{
    const CrackCase& c = GetParam();
    zarn::CrackedUrl out;
    std::string note;
    ASSERT_EQ(zarn::CrackUrl(c.url, out, &note), !c.host.empty()) << note;
    EXPECT_EQ(out.host, c.host);
    if (!c.host.empty()) {
        EXPECT_EQ(out.port, c.port);
        EXPECT_EQ(out.path, "/p%C3%BC");
    }
    EXPECT_EQ(!note.empty(), c.noted) << note;
}

INSTANTIATE_TEST_SUITE_P(Urls, CrackIdnTable,
    ::testing::Values(CrackCase{"Host",
                          "http://b\xC3\xBC"
                          "cher.test/p\xC3\xBC",
                          "xn--bcher-kva.test", 80, false},
        CrackCase{"HostAndPort",
            "http://B\xC3\x9C"
            "CHER.test:8080/p\xC3\xBC",
            "xn--bcher-kva.test", 8080, false},
        CrackCase{"UserInfoIsNotConverted",
            "http://\xC3\xBC:\xC3\xBC@b\xC3\xBC"
            "cher.test/p\xC3\xBC",
            "xn--bcher-kva.test", 80, false},
        CrackCase{"RefusedName", "http://\xE2\x98\x83.test/p", "", 0, true},
        CrackCase{"BadPort",
            "http://b\xC3\xBC"
            "cher.test:8x/p",
            "", 0, false},
        CrackCase{"NotInAnIpv6Literal", "http://[::\xC3\xBC]/p", "", 0, false},
        CrackCase{"AsciiNameIsLeftAlone", "http://bad_name!/p", "", 0, false}),
    ByName());

// "host:8080/a@bücher.test" may be user "host" with password "8080/a" at
// bücher.test: ambiguous, as with an ASCII name there.
TEST(FindUserInfo, NameThatIsNotAsciiAfterALaterAtIsAHost)
{
    const std::string url = "http://host:8080/a@b\xC3\xBC"
                            "cher.test/";
    zarn::CrackedUrl out;
    EXPECT_FALSE(zarn::CrackUrl(url, out));
    EXPECT_EQ(zarn::RedactUrl(url),
        "http://host:****@b\xC3\xBC"
        "cher.test/");
}

TEST(NeedsIdna, OnlyBytesAbove127)
{
    EXPECT_FALSE(zarn::NeedsIdna("xn--bcher-kva.test"));
    EXPECT_FALSE(zarn::NeedsIdna(std::string("a\0\x7F", 3)));
    EXPECT_TRUE(zarn::NeedsIdna("b\xC3\xBC"
                                "cher"));
    EXPECT_TRUE(zarn::NeedsIdna("\x80"));
}

} // namespace
