#pragma once
// Wiping secrets from memory before it is released.
#include <string>

namespace zarn {

void WipeString(std::string& s);

} // namespace zarn
