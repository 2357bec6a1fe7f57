/*
 * Tests the reply-head helpers. ParseReplyHead turns a whole head into a status line and ordered
 * headers, FindHeadEnd finds where a head ends, LooksLikeHttp judges a reply from its first bytes,
 * and PlanBody picks the body framing from the status and the framing headers. The hostile cases
 * run parse then plan, and a head counts as refused if either step returns nothing. Table cases
 * run through parameterized suites whose names come from their inputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpHead.h"
#include "support/CaseName.h"

using namespace zarn;

namespace {

// When valid is false the other fields go unused.
struct StatusCase {
    const char* line;
    bool valid;
    unsigned status;
    int major;
    int minor;
    const char* reason;
};

class StatusLine : public ::testing::TestWithParam<StatusCase> { };

TEST_P(StatusLine, ParsesOrRejects)
{
    const StatusCase& c = GetParam();
    // Appending an empty line makes each status line a whole head with no headers.
    const std::string text = std::string(c.line) + "\r\n\r\n";
    const auto head = ParseReplyHead(text);
    ASSERT_EQ(head.has_value(), c.valid) << c.line;
    if (!c.valid)
        return;
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(head->versionMajor, c.major);
    EXPECT_EQ(head->versionMinor, c.minor);
    EXPECT_EQ(head->reason, c.reason);
    // statusLine holds the line as sent, without its line end.
    EXPECT_EQ(head->statusLine, c.line);
}

// Accepted: reason empty or missing, a space after the code with no reason, version 2.0, codes up
// to 999. Refused: codes of two or four digits or below 100, no space before the code, a
// lower-case prefix, a version without its dot, a non-digit in the code, a leading blank, another
// protocol name and an empty line.
INSTANTIATE_TEST_SUITE_P(Table, StatusLine,
    ::testing::Values(StatusCase{"HTTP/1.0 200 OK", true, 200, 1, 0, "OK"},
        StatusCase{"HTTP/1.1 404 Not Found", true, 404, 1, 1, "Not Found"},
        StatusCase{"HTTP/1.1 200", true, 200, 1, 1, ""}, StatusCase{"HTTP/1.0 200 ", true, 200, 1, 0, ""},
        StatusCase{"HTTP/2.0 503 Busy, come back", true, 503, 2, 0, "Busy, come back"},
        StatusCase{"HTTP/1.0 999 Odd", true, 999, 1, 0, "Odd"},
        StatusCase{"HTTP/1.0 20 OK", false, 0, 0, 0, ""}, StatusCase{"HTTP/1.0 2000 OK", false, 0, 0, 0, ""},
        StatusCase{"HTTP/1.0200 OK", false, 0, 0, 0, ""}, StatusCase{"http/1.0 200 OK", false, 0, 0, 0, ""},
        StatusCase{"HTTP/10 200 OK", false, 0, 0, 0, ""}, StatusCase{"HTTP/1.0 2x0 OK", false, 0, 0, 0, ""},
        StatusCase{"HTTP/1.0 099 Low", false, 0, 0, 0, ""},
        StatusCase{" HTTP/1.0 200 OK", false, 0, 0, 0, ""}, StatusCase{"ICY 200 OK", false, 0, 0, 0, ""},
        StatusCase{"", false, 0, 0, 0, ""}),
    [](const auto& p) { return zarn::test::CaseName(p.param.line, p.index); });

TEST(ReplyHead, ToleratesBareLineFeedsAndTrimsValues)
{
    // Four headers come out: name case is kept, Find matches any case, values lose their outer
    // blanks, and an empty value is found as an empty string rather than nullptr.
    const auto head = ParseReplyHead("HTTP/1.1 200 OK\nContent-Type:  text/html \nX-Empty:\nset-cookie: a=1\n"
                                     "Set-Cookie: b=2\n\n");
    ASSERT_TRUE(head);
    ASSERT_EQ(head->headers.size(), 4u);
    EXPECT_EQ(head->headers[0].name, "Content-Type");
    ASSERT_NE(head->Find("content-type"), nullptr);
    EXPECT_EQ(*head->Find("CONTENT-TYPE"), "text/html");
    EXPECT_EQ(*head->Find("X-Empty"), "");
    EXPECT_EQ(head->Find("Content-Length"), nullptr);
    // FindAll gathers both cookies in the order sent even though their names differ in case.
    const auto cookies = head->FindAll("Set-Cookie");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0], "a=1");
    EXPECT_EQ(cookies[1], "b=2");
}

TEST(ReplyHead, JoinsFoldedLinesOntoTheHeaderBefore)
{
    // Lines starting with a space or tab join the header above with one space; the folded
    // Transfer-Encoding line shows that the joined value also counts for framing.
    const auto head = ParseReplyHead("HTTP/1.0 200 OK\r\nX-Long: one\r\n  two\r\n\tthree\r\nServer: s\r\n"
                                     "Transfer-Encoding:\r\n chunked\r\n\r\n");
    ASSERT_TRUE(head);
    ASSERT_EQ(head->headers.size(), 3u);
    EXPECT_EQ(*head->Find("X-Long"), "one two three");
    EXPECT_EQ(*head->Find("Server"), "s");
    const auto plan = PlanBody(*head);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->framing, BodyFraming::Chunked);
}

// A stray CR in a header that does not frame the body is a blank: it must
// not end a line when the headers are shown or passed on.
TEST(ReplyHead, StrayCarriageReturnInOtherValuesBecomesBlank)
{
    // X-End's CR falls at the end and is trimmed, the tab inside X-Tab is kept, and the CR in the
    // folded part becomes a blank like the others.
    const auto head = ParseReplyHead("HTTP/1.0 200 OK\r\nX-Note: a\rb\r\nX-End: c\r\r\nX-Tab: d\te\r\n"
                                     "X-Folded: f\r\n g\rh\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(*head->Find("X-Note"), "a b");
    EXPECT_EQ(*head->Find("X-End"), "c");
    EXPECT_EQ(*head->Find("X-Tab"), "d\te");
    EXPECT_EQ(*head->Find("X-Folded"), "f g h");
}

TEST(ReplyHead, RejectsUnsafeShapes)
{
    const char* const bad[] = {
        "HTTP/1.0 200 OK\r\n  folded first\r\n\r\n",     // folding with nothing to continue
        "HTTP/1.0 200 OK\r\nContent-Length : 5\r\n\r\n", // framing header with a blank in its name
        "HTTP/1.0 200 OK\r\nX: a",                       // not a whole head
        "HTTP/1.0 200 OK\r\nX: a\r\n",                   // no empty line
    };
    for (const char* text : bad)
        EXPECT_FALSE(ParseReplyHead(text)) << text;
    // The explicit length keeps the NUL inside the value, where the char pointer constructor would
    // stop.
    EXPECT_FALSE(ParseReplyHead(std::string("HTTP/1.0 200 OK\r\nX: a\0b\r\n\r\n", 28)));
}

// Heads that a careless reader would take one way and the server may have
// meant another: each one refused, as the exchange reads a head.
struct HostileCase {
    const char* name;
    std::string lines; // between the status line and the empty line
};

class HostileHead : public ::testing::TestWithParam<HostileCase> { };

TEST_P(HostileHead, IsRefused)
{
    // Each set of lines ends in CRLF, so the appended CRLF closes the head.
    const std::string text = "HTTP/1.1 200 OK\r\n" + GetParam().lines + "\r\n";
    // Together these make sure the head is complete and ends at the text's end, so any refusal
    // below comes from parsing or planning, not from a missing end.
    ASSERT_NE(FindHeadEnd(text), 0u);
    ASSERT_EQ(FindHeadEnd(text), text.size());
    const auto head = ParseReplyHead(text);
    // Refused either way: ParseReplyHead gives nothing, or it parses and PlanBody gives nothing.
    EXPECT_FALSE(head && PlanBody(*head)) << text;
}

// The cases are malformed header lines (no colon, empty name, blank, tab, CR, 8-bit or non-token
// bytes in a name, a fold after a broken line), control bytes in framing values, and
// Transfer-Encoding lists that repeat chunked, name an unknown coding, carry a parameter, put a
// coding after or under chunked, or mix identity with chunked or a length.
INSTANTIATE_TEST_SUITE_P(Table, HostileHead,
    ::testing::Values(HostileCase{"LengthWithoutColon", "Content-Length 3\r\n"},
        HostileCase{"ServerWithoutColon", "Server test-server/fake\r\nContent-Length: 3\r\n"},
        HostileCase{"LoneCarriageReturnLine", "Content-Length: 3\r\n\r\r\n"},
        HostileCase{"EmptyName", ": 3\r\n"}, HostileCase{"BlankInName", "Content Length: 3\r\n"},
        HostileCase{"BlankInOtherName", "X Note: a\r\n"}, HostileCase{"TabBeforeColon", "X-Note\t: a\r\n"},
        HostileCase{"NonTokenName", "X(Note): a\r\n"}, HostileCase{"EightBitName", "X-N\xf6te: a\r\n"},
        HostileCase{"CarriageReturnInName", "X\rNote: a\r\n"},
        // A continuation after a line that is not a header has nothing to join.
        HostileCase{"FoldAfterBadLine", "X-Note: a\r\nbroken\r\n Content-Length: 3\r\n"},
        HostileCase{"CodingWithCarriageReturn", "Transfer-Encoding: chunked\r\r\n"},
        HostileCase{"CodingWithVerticalTab", "Transfer-Encoding: chunked\x0b\r\n"},
        HostileCase{"CodingWithEscape", "Transfer-Encoding: chun\x1bked\r\n"},
        HostileCase{"CodingWithDelete", "Transfer-Encoding: chunked\x7f\r\n"},
        HostileCase{"FoldedCodingWithControl", "Transfer-Encoding: gzip\r\n \x01chunked\r\n"},
        HostileCase{"LengthWithCarriageReturn", "Content-Length: 3\r\r\n"},
        HostileCase{"LengthWithFormFeed", "Content-Length: \x0c3\r\n"},
        HostileCase{"CodingAfterChunked", "Transfer-Encoding: chunked, gzip\r\n"},
        HostileCase{"UnknownCoding", "Transfer-Encoding: identityx\r\n"},
        HostileCase{"CodingUnderChunked", "Transfer-Encoding: gzip, chunked\r\n"},
        HostileCase{
            "CodingUnderChunkedOnTwoLines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"},
        HostileCase{"ChunkedTwice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
        HostileCase{"IdentityAfterChunked", "Transfer-Encoding: chunked, identity\r\n"},
        HostileCase{"IdentityWithLength", "Transfer-Encoding: identity\r\nContent-Length: 3\r\n"},
        HostileCase{"ChunkedWithParameter", "Transfer-Encoding: chunked;q=1\r\n"}),
    [](const ::testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

TEST(ReplyHead, RejectsHeadOverLimit)
{
    std::string text = "HTTP/1.0 200 OK\r\n";
    // Adds 112-byte lines until the text passes kMaxReplyHead; the closing empty line makes the
    // head whole, so only its size refuses it.
    while (text.size() <= kMaxReplyHead)
        text += "X-Filler: " + std::string(100, 'f') + "\r\n";
    text += "\r\n";
    EXPECT_FALSE(ParseReplyHead(text));
}

TEST(HeadEnd, FindsTheEmptyLineWhateverTheLineEnds)
{
    struct Case {
        std::string data;
        size_t end;
    };
    // The end is the offset just past the empty line, with CRLF or LF counting alike: 15 bytes of
    // status text plus CRLF CRLF gives 19, plus LF LF gives 17, and LF, a 4-byte header, LF and
    // CRLF gives 15+1+4+1+2 = 23. 0 means no empty line yet, including a lone CR after the last
    // header.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nbody", 19},
        {"HTTP/1.0 200 OK\n\nbody", 17},
        {"HTTP/1.0 200 OK\nA: b\n\r\nbody", 23},
        {"HTTP/1.0 200 OK\r\nA: b\r\n\nbody", 24},
        {"HTTP/1.0 200 OK\r\nA: b\r\n", 0},
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindHeadEnd(c.data), c.end) << c.data;
}

TEST(HeadStart, DecidesAsSoonAsTheBytesShowIt)
{
    // True while the bytes can still grow into a status line, even when there are none; false at
    // the first byte that cannot, such as a non-digit or a fourth digit in the code.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"H", true},
        {"HTTP/1", true},
        {"HTTP/1.1 2", true},
        {"HTTP/1.1 200", true},
        {"HTTP/1.1 200 OK", true},
        {"HTTP/1.1 200\r\n", true},
        {"<", false},
        {"<html><body>", false},
        {"HTTX", false},
        {"HTTP/1.1 20x", false},
        {"HTTP/1.1 2000", false},
        {"SSH-2.0-OpenSSH_9.2\r\n", false},
    };
    for (const auto& [data, looks] : cases)
        EXPECT_EQ(LooksLikeHttp(data), looks) << data;
}

// length is compared only when framing is Length.
struct PlanCase {
    unsigned status;
    std::vector<HttpHeader> headers;
    bool valid;
    BodyFraming framing;
    std::uint64_t length;
};

class Plan : public ::testing::TestWithParam<PlanCase> { };

TEST_P(Plan, FollowsTheFramingHeaders)
{
    const PlanCase& c = GetParam();
    // Only status and headers are set, so PlanBody is judged on those alone.
    HttpReplyHead head;
    head.status = c.status;
    head.headers = c.headers;
    const auto plan = PlanBody(head);
    ASSERT_EQ(plan.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(plan->framing, c.framing);
    if (c.framing == BodyFraming::Length) {
        EXPECT_EQ(plan->length, c.length);
    }
}

using F = BodyFraming;
const HttpHeader kChunked{"Transfer-Encoding", "chunked"};
HttpHeader Length(const char* value)
{
    return {"Content-Length", value};
}

// Lengths: leading zeros, a list or repeat of one value, and values up to 9223372036854775807 are
// accepted; signs, differing values, a trailing comma, inner blanks, non-digits, empty text and
// 9223372036854775808 or more are refused. Chunked as the last coding wins over any
// Content-Length, even a bogus one; identity and empty list items are skipped, and identity alone
// reads until close. 1xx, 204 and 304 get no body whatever their headers.
INSTANTIATE_TEST_SUITE_P(Table, Plan,
    ::testing::Values(PlanCase{200, {Length("5")}, true, F::Length, 5},
        PlanCase{200, {Length("0")}, true, F::Length, 0}, PlanCase{200, {Length("007")}, true, F::Length, 7},
        PlanCase{200, {}, true, F::UntilClose, 0}, PlanCase{200, {Length("5, 5")}, true, F::Length, 5},
        PlanCase{200, {Length("5"), {"content-length", "5"}}, true, F::Length, 5},
        PlanCase{200, {Length("9223372036854775807")}, true, F::Length, 9223372036854775807ull},
        PlanCase{200, {Length("-1")}, false, F::None, 0}, PlanCase{200, {Length("1, 2")}, false, F::None, 0},
        PlanCase{200, {Length("5"), Length("6")}, false, F::None, 0},
        PlanCase{200, {Length("9223372036854775808")}, false, F::None, 0},
        PlanCase{200, {Length("99999999999999999999999999")}, false, F::None, 0},
        PlanCase{200, {Length("12a")}, false, F::None, 0}, PlanCase{200, {Length("")}, false, F::None, 0},
        PlanCase{200, {Length("+5")}, false, F::None, 0}, PlanCase{200, {Length("5 5")}, false, F::None, 0},
        PlanCase{200, {Length("5,")}, false, F::None, 0},
        PlanCase{200, {kChunked, Length("5")}, true, F::Chunked, 0},
        PlanCase{200, {kChunked, Length("bogus")}, true, F::Chunked, 0},
        PlanCase{200, {{"transfer-encoding", "Chunked"}}, true, F::Chunked, 0},
        PlanCase{200, {{"Transfer-Encoding", "identity, chunked"}}, true, F::Chunked, 0},
        PlanCase{200, {{"Transfer-Encoding", "identity"}, {"Transfer-Encoding", ", chunked,"}}, true,
            F::Chunked, 0},
        PlanCase{200, {{"Transfer-Encoding", "Identity"}}, true, F::UntilClose, 0},
        PlanCase{200, {{"Transfer-Encoding", " , "}, Length("5")}, true, F::Length, 5},
        PlanCase{200, {{"transfer-encoding", "gzip, Chunked"}}, false, F::None, 0},
        PlanCase{200, {{"Transfer-Encoding", "gzip"}, kChunked}, false, F::None, 0},
        PlanCase{200, {{"Transfer-Encoding", "chunked, gzip"}, Length("5")}, false, F::None, 0},
        PlanCase{200, {{"Transfer-Encoding", "identity"}, Length("5")}, false, F::None, 0},
        PlanCase{200, {{"Transfer-Encoding", "chunked, chunked"}}, false, F::None, 0},
        PlanCase{200, {{"Transfer-Encoding", "x-chunked"}}, false, F::None, 0},
        PlanCase{204, {{"Transfer-Encoding", "gzip"}}, true, F::None, 0},
        PlanCase{204, {Length("5")}, true, F::None, 0}, PlanCase{304, {kChunked}, true, F::None, 0},
        PlanCase{100, {}, true, F::None, 0}, PlanCase{404, {Length("3")}, true, F::Length, 3}),
    [](const auto& p) {
        // Joins the status and each header's name and value into one text, passed with the index
        // to CaseName for the test's name.
        std::string text = std::to_string(p.param.status);
        for (const HttpHeader& header : p.param.headers)
            text += " " + header.name + " " + header.value;
        return zarn::test::CaseName(text, p.index);
    });

} // namespace
