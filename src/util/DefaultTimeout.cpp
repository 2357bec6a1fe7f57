#include "util/Wait.h"

// A definition of its own, so that a test build can link a shorter wait
// without compiling the rest again.
#ifndef ZARN_DEFAULT_TIMEOUT_MS
#define ZARN_DEFAULT_TIMEOUT_MS 60000
#endif

namespace zarn {

const int kDefaultTimeoutMs = ZARN_DEFAULT_TIMEOUT_MS;

} // namespace zarn
