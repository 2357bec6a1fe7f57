// Reading the challenges of WWW-Authenticate values (RFC 7235 syntax).
#include "auth/HttpAuth.h"

#include "util/AsciiText.h"

namespace zarn {

namespace {

// A reply is outside input: cap what one header value may make us keep.
constexpr std::size_t kMaxChallenges = 16;
constexpr std::size_t kMaxParamValue = 1024;

bool IsToken68Char(char c)
{
    if (IsAsciiAlpha(c) || IsAsciiDigit(c))
        return true;
    return c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

void SkipOws(std::string_view s, std::size_t& pos)
{
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
        ++pos;
}

std::size_t TokenEnd(std::string_view s, std::size_t pos)
{
    while (pos < s.size() && IsTokenChar(s[pos]))
        ++pos;
    return pos;
}

// Reads a quoted-string starting at its opening quote; false when it is
// unterminated, too long or holds control characters.
bool ReadQuoted(std::string_view s, std::size_t& pos, std::string& value)
{
    std::size_t i = pos + 1;
    value.clear();
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c == '\\') {
            if (++i >= s.size())
                return false;
            c = s[i];
        }
        if (IsControlButTab(c))
            return false;
        if (value.size() >= kMaxParamValue)
            return false;
        value.push_back(c);
        ++i;
    }
    return false;
}

// auth-param = token BWS "=" BWS ( token / quoted-string ). Leaves pos alone
// when the text at pos is not one.
bool ReadParam(std::string_view s, std::size_t& pos, std::string& name, std::string& value)
{
    std::size_t i = pos;
    std::size_t nameEnd = TokenEnd(s, i);
    if (nameEnd == i)
        return false;
    std::size_t j = nameEnd;
    SkipOws(s, j);
    if (j >= s.size() || s[j] != '=')
        return false;
    ++j;
    SkipOws(s, j);
    if (j < s.size() && s[j] == '"') {
        if (!ReadQuoted(s, j, value))
            return false;
    } else {
        std::size_t valueEnd = TokenEnd(s, j);
        if (valueEnd == j || valueEnd - j > kMaxParamValue)
            return false;
        value.assign(s.substr(j, valueEnd - j));
        j = valueEnd;
    }
    name = ToLowerAscii(s.substr(i, nameEnd - i));
    pos = j;
    return true;
}

// token68 = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"=",
// alone up to the next comma or the end.
bool IsToken68(std::string_view s, std::size_t pos)
{
    std::size_t i = pos;
    while (i < s.size() && IsToken68Char(s[i]))
        ++i;
    if (i == pos)
        return false;
    while (i < s.size() && s[i] == '=')
        ++i;
    SkipOws(s, i);
    return i == s.size() || s[i] == ',';
}

// Moves past whatever cannot be parsed, up to the next comma that is not
// inside a quoted string. Always advances unless already at a comma or the end.
void SkipToComma(std::string_view s, std::size_t& pos)
{
    bool quoted = false;
    while (pos < s.size()) {
        char c = s[pos];
        if (!quoted && c == ',')
            return;
        if (quoted && c == '\\')
            ++pos;
        else if (c == '"')
            quoted = !quoted;
        ++pos;
    }
    if (pos > s.size())
        pos = s.size();
}

void ApplyParam(AuthChallenge& ch, const std::string& name, const std::string& value)
{
    if (name == "realm")
        ch.realm = value;
    else if (name == "nonce")
        ch.nonce = value;
    else if (name == "opaque")
        ch.opaque = value;
    else if (name == "algorithm")
        ch.algorithm = value;
    else if (name == "qop")
        ch.qop = value;
    else if (name == "stale")
        ch.stale = EqualsNoCase(value, "true");
    else if (name == "userhash")
        ch.userhash = EqualsNoCase(value, "true");
}

// After a parameter or token68 only a comma or the end may follow.
void ExpectSeparator(std::string_view s, std::size_t& pos)
{
    SkipOws(s, pos);
    if (pos < s.size() && s[pos] != ',')
        SkipToComma(s, pos);
}

// "name =" with a value we could not read.
bool LooksLikeParam(std::string_view s, std::size_t pos)
{
    std::size_t i = TokenEnd(s, pos);
    if (i == pos)
        return false;
    SkipOws(s, i);
    return i < s.size() && s[i] == '=';
}

void ParseValue(std::string_view s, std::vector<AuthChallenge>& out)
{
    std::size_t pos = 0;
    bool inParams = false; // the last challenge may take more auth-params
    std::string name, value;
    while (pos < s.size()) {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == ','))
            ++pos;
        if (pos >= s.size())
            break;
        if (inParams) {
            if (ReadParam(s, pos, name, value)) {
                ApplyParam(out.back(), name, value);
                ExpectSeparator(s, pos);
                continue;
            }
            if (LooksLikeParam(s, pos)) { // a broken value, not a new scheme
                SkipToComma(s, pos);
                continue;
            }
        }
        std::size_t schemeEnd = TokenEnd(s, pos);
        if (schemeEnd == pos) {
            inParams = false;
            SkipToComma(s, pos);
            continue;
        }
        if (out.size() >= kMaxChallenges)
            return;
        AuthChallenge ch;
        ch.scheme = ToLowerAscii(s.substr(pos, schemeEnd - pos));
        out.push_back(std::move(ch));
        pos = schemeEnd;
        inParams = false;
        if (pos >= s.size() || s[pos] == ',')
            continue;
        if (s[pos] != ' ' && s[pos] != '\t') {
            SkipToComma(s, pos); // "Basic\"x": no space after the scheme
            continue;
        }
        SkipOws(s, pos);
        if (pos >= s.size() || s[pos] == ',')
            continue;
        if (ReadParam(s, pos, name, value)) {
            ApplyParam(out.back(), name, value);
            inParams = true;
            ExpectSeparator(s, pos);
        } else if (IsToken68(s, pos)) {
            SkipToComma(s, pos);
        } else {
            inParams = LooksLikeParam(s, pos);
            SkipToComma(s, pos);
        }
    }
}

} // namespace

std::vector<AuthChallenge> ParseChallenges(const std::vector<std::string_view>& headerValues)
{
    std::vector<AuthChallenge> out;
    for (std::string_view value : headerValues) {
        if (out.size() >= kMaxChallenges)
            break;
        ParseValue(value, out);
    }
    return out;
}

} // namespace zarn
