/*
 * Escapes the control bytes of outside text as \xHH for display. UnitAt classifies each single
 * byte or whole UTF-8 sequence. ShownText first cuts the text at a unit boundary within limit,
 * then walks it unit by unit, escaping controls and doubling a backslash where it would start an
 * escape.
 */
#include "util/ShownText.h"

#include "util/AsciiText.h"

namespace zarn {
namespace {

unsigned char Byte(std::string_view s, std::size_t i)
{
    // A byte past the end reads as 0, which no continuation range accepts, so a truncated sequence
    // gets length 0.
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

bool InRange(unsigned char b, unsigned char low, unsigned char high)
{
    return b >= low && b <= high;
}

// The length of the well-formed UTF-8 sequence at i (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
std::size_t SequenceLength(std::string_view s, std::size_t i)
{
    const unsigned char b = Byte(s, i);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length;
    if (InRange(b, 0xC2, 0xDF)) {
        length = 2;
    } else if (InRange(b, 0xE0, 0xEF)) {
        length = 3;
        // After E0 the next byte must be A0..BF, which refuses overlong forms. After ED it must be
        // at most 9F, which refuses surrogates: ED A0 80 (U+D800) gives 0.
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (InRange(b, 0xF0, 0xF4)) {
        length = 4;
        // F0 needs 90..BF to refuse overlong forms; F4 allows at most 8F, so nothing above
        // U+10FFFF passes.
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (!InRange(Byte(s, i + 1), low, high))
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!InRange(Byte(s, i + k), 0x80, 0xBF))
            return 0;
    return length;
}

struct Unit {
    std::size_t length;
    bool escaped;
};

// The byte or UTF-8 sequence at i, and whether it is a control.
Unit UnitAt(std::string_view s, std::size_t i)
{
    const unsigned char b = Byte(s, i);
    if (IsAsciiControl(s[i]))
        return {1, true};
    if (b < 0x80)
        return {1, false};
    const std::size_t length = SequenceLength(s, i);
    // A stray byte 80..9F is a C1 control and is escaped; A0..FF outside a sequence is shown as it
    // is.
    if (length == 0)
        return {1, b <= 0x9F};
    // C2 80..C2 9F encode U+0080..U+009F, the C1 controls in UTF-8, so both bytes are escaped.
    return {length, b == 0xC2 && Byte(s, i + 1) <= 0x9F};
}

void AppendEscaped(std::string& out, std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
}

} // namespace

std::string ShownText(std::string_view text, std::size_t limit)
{
    bool cut = false;
    if (text.size() > limit) {
        std::size_t end = 0;
        while (end < text.size()) {
            const std::size_t next = end + UnitAt(text, end).length;
            // Stops before a unit that would cross limit, so a multi-byte sequence is dropped
            // whole rather than split.
            if (next > limit)
                break;
            end = next;
        }
        text = text.substr(0, end);
        cut = true;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Unit unit = UnitAt(text, i);
        if (unit.escaped) {
            AppendEscaped(out, text.substr(i, unit.length));
        } else if (text[i] == '\\') {
            // Doubled where it would otherwise begin what reads as an escape.
            const bool beforeEscape = i + 1 < text.size()
                && (text[i + 1] == 'x' || text[i + 1] == '\\' || UnitAt(text, i + 1).escaped);
            out += beforeEscape ? "\\\\" : "\\";
        } else {
            out.append(text.substr(i, unit.length));
        }
        i += unit.length;
    }
    if (cut)
        out += "...";
    return out;
}

} // namespace zarn
