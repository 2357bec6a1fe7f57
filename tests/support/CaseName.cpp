#include "support/CaseName.h"

namespace zarn::test {

std::string CaseName(std::string_view text, std::size_t index)
{
    // Long enough to tell cases apart, short enough for one log line.
    constexpr std::size_t kMaxText = 40;
    const std::string prefix = std::to_string(index) + "_";
    std::string name = prefix;
    for (const char c : text) {
        if (name.size() >= prefix.size() + kMaxText)
            break;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum)
            name += c;
        else if (name.back() != '_')
            name += '_';
    }
    if (name == prefix)
        return prefix + "empty";
    if (name.back() == '_')
        name.pop_back();
    return name;
}

} // namespace zarn::test
