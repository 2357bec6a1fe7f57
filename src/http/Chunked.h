#pragma once
// Decoder for the chunked transfer coding, fed with whatever the socket gives.
#include <cstddef>
#include <cstdint>

namespace zarn {

class ChunkedDecoder {
public:
    enum class Result { Ok, Done, Malformed };

    // Consumes bytes from in[0..inLen). Chunk data is copied to out (at most
    // outLen bytes). Reports how much input was consumed and output produced.
    // Done once the last chunk and the trailers have been consumed; bytes after
    // that are not consumed. Extensions and trailers are accepted and dropped.
    // Malformed stays so for good; data produced before the fault is still reported.
    Result Decode(const char* in, size_t inLen, size_t& consumed, char* out, size_t outLen, size_t& produced);

    bool IsDone() const { return m_state == State::Done; }

private:
    enum class State {
        Size,
        Extension,
        SizeLf,
        Data,
        DataCr,
        DataLf,
        Trailer,
        TrailerLine,
        TrailerLf,
        Done,
        Bad
    };
    State m_state = State::Size;
    std::uint64_t m_remaining = 0;
    int m_sizeDigits = 0;
    size_t m_lineLength = 0;   // bounds extension and trailer lines
    size_t m_trailerBytes = 0; // bounds the trailer section as a whole
};

} // namespace zarn
