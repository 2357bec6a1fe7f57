#include "support/ZarnRunner.h"

std::string_view zarn::test::ZarnBinary()
{
    return ZARN_BINARY;
}
