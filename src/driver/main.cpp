/*
 * Program entry: runs the one job with default timeouts and the ZARN_VERSION string.
 */
#include "driver/Driver.h"

int main(int argc, char** argv)
{
    return RunJob(argc, argv, ZARN_VERSION, zarn::Timeouts{});
}
