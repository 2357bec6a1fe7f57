/*
 * Decodes the chunked transfer coding as a state machine whose state lives in the decoder, so
 * input may be split anywhere between calls and each call resumes where the last stopped. Size
 * lines are read byte by byte as hex digits with an optional extension. Chunk data is copied in
 * runs, followed by its line end. After a zero size, trailer lines are skipped until an empty
 * line. Caps on size digits, line length and the trailer total keep every line bounded.
 */
#include "http/Chunked.h"

#include <cstring>

#include "util/AsciiText.h"

namespace zarn {

namespace {

constexpr size_t kMaxLine = 8 * 1024;
constexpr size_t kMaxTrailers = 64 * 1024;
// Sixteen hex digits of 4 bits each fill m_remaining exactly, so the shift below never pushes bits
// out.
constexpr int kMaxSizeDigits = 16; // 64 bits

} // namespace

ChunkedDecoder::Result ChunkedDecoder::Decode(
    const char* in, size_t inLen, size_t& consumed, char* out, size_t outLen, size_t& produced)
{
    consumed = 0;
    produced = 0;
    size_t i = 0;
    // After the size line: data follows, or the trailers after the last chunk.
    auto endSizeLine = [this] {
        m_lineLength = 0;
        m_state = m_remaining == 0 ? State::Trailer : State::Data;
    };

    while (i < inLen && m_state != State::Done && m_state != State::Bad) {
        if (m_state == State::Data) {
            // n is the least of input left, chunk left and output room; e.g. 100 bytes in, 30 left
            // in the chunk, 50 of room: 30 are copied and the state moves to DataCr.
            size_t n = inLen - i;
            if (n > m_remaining)
                n = static_cast<size_t>(m_remaining);
            if (n > outLen - produced)
                n = outLen - produced;
            // In Data both input and chunk bytes remain, so only a full output gets here; the
            // state stays Data and the next call resumes copying.
            if (n == 0)
                break; // output full
            std::memcpy(out + produced, in + i, n);
            produced += n;
            i += n;
            m_remaining -= n;
            if (m_remaining == 0)
                m_state = State::DataCr;
            continue;
        }

        const char c = in[i++];
        switch (m_state) {
        case State::Size: {
            const int digit = HexDigitValue(c);
            if (digit >= 0) {
                // Leading zeros count too: the line stays bounded either way.
                if (m_sizeDigits == kMaxSizeDigits) {
                    m_state = State::Bad;
                    break;
                }
                m_remaining = (m_remaining << 4) | static_cast<std::uint64_t>(digit);
                ++m_sizeDigits;
                break;
            }
            // A separator or line end before any digit is an empty size, which is refused.
            if (m_sizeDigits == 0) {
                m_state = State::Bad;
                break;
            }
            if (c == ';' || c == ' ' || c == '\t') {
                // The separator itself counts toward the line, so kMaxLine bounds the whole
                // extension.
                m_state = State::Extension;
                m_lineLength = 1;
            } else if (c == '\r') {
                m_state = State::SizeLf;
            } else if (c == '\n') {
                endSizeLine();
            } else {
                m_state = State::Bad;
            }
            break;
        }
        case State::Extension:
            if (c == '\r') {
                m_state = State::SizeLf;
            } else if (c == '\n') {
                endSizeLine();
            } else if (IsControlButTab(c) || ++m_lineLength > kMaxLine) {
                m_state = State::Bad;
            }
            break;
        case State::SizeLf:
            if (c != '\n') {
                m_state = State::Bad;
                break;
            }
            endSizeLine();
            break;
        case State::DataCr:
            if (c == '\r') {
                m_state = State::DataLf;
            } else if (c == '\n') {
                // m_remaining is already 0 once data ends, so only the digit count needs resetting
                // before the next size.
                m_state = State::Size;
                m_sizeDigits = 0;
            } else {
                m_state = State::Bad;
            }
            break;
        case State::DataLf:
            if (c != '\n') {
                m_state = State::Bad;
                break;
            }
            m_state = State::Size;
            m_sizeDigits = 0;
            break;
        case State::Trailer: // start of a trailer line, or of the final empty line
            if (c == '\r') {
                m_state = State::TrailerLf;
            } else if (c == '\n') {
                m_state = State::Done;
            } else {
                m_state = State::TrailerLine;
                m_lineLength = 1;
                // A trailer line's first byte counts toward the section total as well as the line.
                if (++m_trailerBytes > kMaxTrailers)
                    m_state = State::Bad;
            }
            break;
        case State::TrailerLine:
            if (++m_trailerBytes > kMaxTrailers) {
                m_state = State::Bad;
                break;
            }
            if (c == '\n') {
                m_state = State::Trailer;
            } else if (++m_lineLength > kMaxLine) {
                m_state = State::Bad;
            }
            break;
        case State::TrailerLf:
            if (c != '\n') {
                m_state = State::Bad;
                break;
            }
            m_state = State::Done;
            break;
        case State::Data:
        case State::Done:
        case State::Bad:
            break;
        }
    }
    // Reported even on Malformed, so the caller advances past what was read.
    consumed = i;
    if (m_state == State::Bad)
        return Result::Malformed;
    // Ok means the input ran out or the output filled before the body ended.
    return m_state == State::Done ? Result::Done : Result::Ok;
}

} // namespace zarn
