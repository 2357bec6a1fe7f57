/*
 * Throws a new CZarnException with an exit code; the outcome overload reports first.
 */
#include "report/ZarnException.h"

#include "report/Reports.h"

void FailJob(int exitCode)
{
    throw new CZarnException(exitCode);
}

void FailJob(zarn::Outcome outcome, std::initializer_list<std::string_view> args)
{
    FailJob(Report(outcome, args));
}
