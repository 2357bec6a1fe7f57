#pragma once
// ASCII-only character tests and case folding. Protocol text is ASCII and
// must not depend on the locale, so <cctype> is not used for it.
#include <cstring>
#include <string>
#include <string_view>

namespace zarn {

inline bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool IsAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of a hex digit, or -1.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// C0 controls and DEL.
inline bool IsAsciiControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// The controls that can end or forge a line of a header; a tab cannot.
inline bool IsControlButTab(char c)
{
    return IsAsciiControl(c) && c != '\t';
}

inline bool HasControl(std::string_view s)
{
    for (char c : s)
        if (IsAsciiControl(c))
            return true;
    return false;
}

inline bool HasControlButTab(std::string_view s)
{
    for (char c : s)
        if (IsControlButTab(c))
            return true;
    return false;
}

// The blanks a URL or a setting may carry at either end.
inline bool IsAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An HTTP token character (tchar), as in header names and auth schemes.
inline bool IsTokenChar(char c)
{
    if (IsAsciiAlpha(c) || IsAsciiDigit(c))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A non-empty run of tchar.
inline bool IsToken(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!IsTokenChar(c))
            return false;
    return true;
}

inline char ToLowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ToLowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = ToLowerAscii(c);
    return out;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i]))
            return false;
    return true;
}

inline std::string_view TrimEndIf(std::string_view s, bool (*drop)(char))
{
    while (!s.empty() && drop(s.back()))
        s.remove_suffix(1);
    return s;
}

inline std::string_view TrimIf(std::string_view s, bool (*drop)(char))
{
    while (!s.empty() && drop(s.front()))
        s.remove_prefix(1);
    return TrimEndIf(s, drop);
}

// HTTP's optional whitespace.
inline bool IsOws(char c)
{
    return c == ' ' || c == '\t';
}

inline std::string_view TrimOws(std::string_view s)
{
    return TrimIf(s, IsOws);
}

inline std::string_view TrimBlanks(std::string_view s)
{
    return TrimIf(s, IsAsciiBlank);
}

// Decimal digits of number, without padding, written at the end of buffer.
inline std::string_view DecimalDigits(unsigned long number, char (&buffer)[24])
{
    char* p = buffer + sizeof buffer;
    do {
        *--p = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return std::string_view(p, static_cast<std::size_t>(buffer + sizeof buffer - p));
}

} // namespace zarn
