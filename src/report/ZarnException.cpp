#include "report/ZarnException.h"

void FailJob(int exitCode)
{
    throw new CZarnException(exitCode);
}
