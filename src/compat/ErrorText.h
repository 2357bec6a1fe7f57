#pragma once
#include "compat/WinTypes.h"

namespace zarn {

// Our own short text for an error number, ending with a newline as the
// system's message texts do; null for a number we have no text for.
const char* InetErrorText(DWORD code);

} // namespace zarn
