// zarn with one-second waits, so that the stall cases end in seconds, not
// minutes. Never installed.
#include "driver/Driver.h"

int main(int argc, char** argv)
{
    return RunJob(argc, argv, ZARN_VERSION, zarn::Timeouts{1000, 1000, 1000});
}
