#include "report/ZarnException.h"

IMPLEMENT_DYNCREATE(CZarnException, CException)

void FailJob(int exitCode)
{
    throw new CZarnException(exitCode);
}
