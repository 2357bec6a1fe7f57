#pragma once
// Wiping secrets from memory before it is released.
#include <string>
#include <string_view>

namespace zarn {

void WipeString(std::string& s);

// Appends piece to s. When s must grow, its old block is wiped before it is
// released, so that a string holding a secret leaves no copy behind; every
// string that holds one grows only through this.
void AppendWiping(std::string& s, std::string_view piece);

} // namespace zarn
