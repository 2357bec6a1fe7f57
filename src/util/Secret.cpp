#include "util/Secret.h"

#include <cstring>

namespace zarn {

void WipeString(std::string& s)
{
    // explicit_bzero is not optimised away even though s is cleared right after.
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
    s.clear();
}

} // namespace zarn
