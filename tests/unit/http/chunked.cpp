/*
 * Checks the chunked body decoder against whole inputs, every two-piece split, byte-at-a-time
 * feeding with a one-byte output buffer, malformed framing, and oversized extensions or trailers.
 * Feed drives one ChunkedDecoder over successive pieces of an input, collecting the output and the
 * count of bytes taken. The tests compare that body, count and final Result with the expected
 * ones. A decoder that has once reported Malformed is expected to keep doing so.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/Chunked.h"

using zarn::ChunkedDecoder;
using Result = ChunkedDecoder::Result;

namespace {

// Outcome of one Feed run; result stays Ok while the decoder still wants more bytes.
struct Decoded {
    Result result = Result::Ok;
    std::string body;
    size_t consumed = 0; // of the whole input
};

// Feeds input in the given pieces, with an output buffer of outSize bytes.
Decoded Feed(const std::string& input, const std::vector<size_t>& cuts, size_t outSize = 4096)
{
    ChunkedDecoder decoder;
    Decoded d;
    std::vector<char> out(outSize);
    size_t at = 0;
    // cuts holds the piece ends, and the extra pass after the last cut feeds up to input.size().
    // Since at only moves by consumed, bytes a call leaves are offered again with the next piece.
    // With cuts {3} on a 12-byte input the pieces are [0,3) and [3,12).
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : input.size();
        // Decode is called again on the same piece while it makes progress, so a one-byte output
        // buffer still drains each chunk one byte per call.
        while (at < end) {
            size_t consumed = 0;
            size_t produced = 0;
            d.result
                = decoder.Decode(input.data() + at, end - at, consumed, out.data(), out.size(), produced);
            d.body.append(out.data(), produced);
            at += consumed;
            d.consumed = at;
            if (d.result != Result::Ok)
                return d;
            // No progress means the decoder waits for bytes past this piece; without the break
            // this loop would spin forever.
            if (consumed == 0 && produced == 0)
                break;
        }
    }
    return d;
}

struct GoodCase {
    const char* name;
    std::string input;
    std::string body;
};

// Each input ends exactly at its final empty line, so a Done result must consume all of it.
const GoodCase kGood[] = {
    {"plain", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
    {"extensions", "5;name=value;x\r\nhello\r\n0;last\r\n\r\n", "hello"},
    {"blank before extension", "5 ;x\r\nhello\r\n0\r\n\r\n", "hello"},
    {"bare line feeds", "5\nhello\n0\n\n", "hello"},
    {"hex digits", "a\r\n0123456789\r\nF\r\nabcdefghijklmno\r\n0\r\n\r\n", "0123456789abcdefghijklmno"},
    {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", "hello"},
    {"trailers", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "abc"},
    {"trailers with bare line feeds", "3\nabc\n0\nX-Sum: 1\n\n", "abc"},
    {"empty body", "0\r\n\r\n", ""},
    {"line ends in data", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n"},
};

TEST(Chunked, DecodesAtEverySplitAndWithTinyOutput)
{
    for (const auto& c : kGood) {
        // cut runs from 0 to the size inclusive, so an empty first piece and an empty last piece
        // are both tried.
        for (size_t cut = 0; cut <= c.input.size(); ++cut) {
            const Decoded d = Feed(c.input, {cut});
            ASSERT_EQ(d.result, Result::Done) << c.name << " cut at " << cut;
            EXPECT_EQ(d.body, c.body) << c.name << " cut at " << cut;
            EXPECT_EQ(d.consumed, c.input.size()) << c.name;
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.input.size(); ++i)
            everyByte.push_back(i);
        // Every byte is its own piece and the output holds one byte, so the decoder crosses each
        // of its states one step at a time.
        const Decoded bytewise = Feed(c.input, everyByte, 1);
        EXPECT_EQ(bytewise.result, Result::Done) << c.name;
        EXPECT_EQ(bytewise.body, c.body) << c.name;
    }
}

TEST(Chunked, LeavesBytesAfterTheEnd)
{
    const std::string input = "2\r\nok\r\n0\r\n\r\nHTTP/1.0 200 OK";
    const Decoded d = Feed(input, {});
    EXPECT_EQ(d.result, Result::Done);
    EXPECT_EQ(d.body, "ok");
    // The decoder stops at the empty line after the last chunk: 12 of the 27 bytes are consumed,
    // leaving the 15-byte status line for the caller.
    EXPECT_EQ(d.consumed, input.size() - 15);
}

TEST(Chunked, UnfinishedInputIsNotDone)
{
    for (const char* input :
        {"5\r\nhel", "5\r\nhello\r\n", "5\r\nhello\r\n0\r\n", "0\r\nX: 1\r\n", "FFFFFFFFFFFFFFFF\r\nabc"}) {
        const Decoded d = Feed(input, {});
        EXPECT_EQ(d.result, Result::Ok) << input;
        EXPECT_EQ(d.consumed, std::string(input).size()) << input;
    }
}

TEST(Chunked, RejectsMalformedFraming)
{
    const std::string bad[] = {
        "\r\n",                                           // no size
        ";ext\r\n",                                       // extension without size
        "x\r\n",                                          // not hex
        "-5\r\nhello\r\n0\r\n\r\n",                       // sign
        "0x5\r\nhello\r\n0\r\n\r\n",                      // prefix
        "5\r\nhelloX\r\n0\r\n\r\n",                       // data longer than its size
        "5\r\nhello\rX",                                  // CR without LF after data
        "5\rX",                                           // CR without LF after size
        "10000000000000000\r\n",                          // 17 digits: over 64 bits
        "00000000000000005\r\n",                          // too many digits even when small
        "5;a\x01\r\nhello\r\n",                           // control byte in an extension
        "5;" + std::string(9000, 'e') + "\r\n",           // endless extension
        "0\r\nX: " + std::string(9000, 't') + "\r\n\r\n", // endless trailer line
        "0\r\n\rX",                                       // CR without LF at the end
    };
    // Each bad input must fail both when given whole and when fed one byte per piece, so no fault
    // slips through at a piece boundary.
    for (const auto& input : bad) {
        EXPECT_EQ(Feed(input, {}).result, Result::Malformed) << input.substr(0, 40);
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < input.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(Feed(input, everyByte).result, Result::Malformed) << input.substr(0, 40);
    }
}

TEST(Chunked, HandsOutDataBeforeAFaultAndStaysMalformed)
{
    ChunkedDecoder decoder;
    const std::string input = "5\r\nhello\r\nzz\r\n";
    char out[64];
    size_t consumed = 0;
    size_t produced = 0;
    // The whole input goes in one call; the first chunk is still handed out before the bad size
    // line is met.
    EXPECT_EQ(
        decoder.Decode(input.data(), input.size(), consumed, out, sizeof out, produced), Result::Malformed);
    EXPECT_EQ(std::string(out, produced), "hello");
    const std::string good = "0\r\n\r\n";
    // A well-formed end offered after the fault still yields Malformed and no output.
    EXPECT_EQ(
        decoder.Decode(good.data(), good.size(), consumed, out, sizeof out, produced), Result::Malformed);
    EXPECT_EQ(produced, 0u);
}

TEST(Chunked, BoundsTheTrailerSection)
{
    std::string input = "0\r\n";
    // 2000 lines of 53 bytes each, short enough one by one, so only a bound on the trailer section
    // as a whole can reject these roughly 106000 bytes.
    for (int i = 0; i < 2000; ++i)
        input += "X-Trailer: " + std::string(40, 't') + "\r\n";
    input += "\r\n";
    EXPECT_EQ(Feed(input, {}).result, Result::Malformed);
}

} // namespace
