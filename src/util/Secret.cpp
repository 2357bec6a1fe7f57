#include "util/Secret.h"

#include <algorithm>
#include <cstring>

namespace zarn {

void WipeString(std::string& s)
{
    // explicit_bzero is not optimised away even though s is cleared right after.
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
    s.clear();
}

void AppendWiping(std::string& s, std::string_view piece)
{
    const std::size_t needed = s.size() + piece.size();
    if (needed > s.capacity()) {
        std::string grown;
        grown.reserve(std::max(needed, 2 * s.capacity()));
        grown.append(s);
        WipeString(s);
        s.swap(grown); // grown now releases the wiped block
    }
    s.append(piece);
}

} // namespace zarn
