// Chunked decoding, fed in one go and in small uneven pieces into small
// buffers, as a socket and a caller may cut it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "http/Chunked.h"

namespace {

using zarn::ChunkedDecoder;

struct Decoded {
    ChunkedDecoder::Result result = ChunkedDecoder::Result::Ok;
    std::string body;
    std::size_t consumed = 0;
};

// Pieces of input and output room follow from the step numbers, cycling.
Decoded Decode(const std::string& input, std::size_t inStep, std::size_t outStep)
{
    ChunkedDecoder decoder;
    Decoded d;
    std::vector<char> out(outStep == 0 ? input.size() + 1 : 16);
    for (std::size_t round = 0;; ++round) {
        const std::size_t left = input.size() - d.consumed;
        const std::size_t inLen = inStep == 0 ? left : std::min(left, 1 + (round * inStep) % 13);
        const std::size_t outLen = outStep == 0 ? out.size() : 1 + (round * outStep) % out.size();
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const auto result
            = decoder.Decode(input.data() + d.consumed, inLen, consumed, out.data(), outLen, produced);
        FUZZ_CHECK(consumed <= inLen && produced <= outLen);
        FUZZ_CHECK((result == ChunkedDecoder::Result::Done) == decoder.IsDone());
        d.body.append(out.data(), produced);
        d.consumed += consumed;
        FUZZ_CHECK(d.body.size() <= d.consumed); // the body never outgrows what carried it
        d.result = result;
        if (result != ChunkedDecoder::Result::Ok)
            break;
        // With input to read and room to write, a call that does neither would
        // leave the reader waiting for data that is already there.
        FUZZ_CHECK(inLen == 0 || consumed > 0 || produced > 0);
        if (d.consumed == input.size())
            break;
    }
    if (d.result == ChunkedDecoder::Result::Malformed) {
        // For good: not even a proper last chunk is taken after it.
        std::size_t consumed = 1;
        std::size_t produced = 1;
        char one = 0;
        FUZZ_CHECK(
            decoder.Decode("0\r\n\r\n", 5, consumed, &one, 1, produced) == ChunkedDecoder::Result::Malformed);
        FUZZ_CHECK(consumed == 0 && produced == 0);
    }
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Decoded whole = Decode(input, 0, 0);
    for (const auto& [inStep, outStep] : {std::pair<std::size_t, std::size_t>{1, 1}, {5, 3}, {7, 0}}) {
        const Decoded pieces = Decode(input, inStep, outStep);
        // Where the bytes are cut must not change what they mean.
        FUZZ_CHECK(pieces.result == whole.result);
        FUZZ_CHECK(pieces.body == whole.body);
        if (whole.result == ChunkedDecoder::Result::Done)
            FUZZ_CHECK(pieces.consumed == whole.consumed);
    }
    return 0;
}
