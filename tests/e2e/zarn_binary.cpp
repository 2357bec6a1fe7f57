#include "support/ZarnRunner.h"

std::string_view zarn::test::ZarnBinary()
{
    return ZARN_BINARY;
}

std::string_view zarn::test::ShortTimeoutsBinary()
{
    return ZARN_SHORT_TIMEOUTS_BINARY;
}

std::string_view zarn::test::PeakRssBinary()
{
    return ZARN_PEAK_RSS_BINARY;
}

std::string_view zarn::test::FaultsLibrary()
{
    return ZARN_FAULTS_LIBRARY;
}
