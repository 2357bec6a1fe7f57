#include <exception>
#include <new>
#include <unistd.h>

#include "report/Console.h"
#include "driver/Driver.h"
#include "report/ExitCodes.h"
#include "report/Reports.h"
#include "compat/AfxWinInit.h"

namespace {

// With memory exhausted even the exception that says so may not be
// allocated, and the run would abort. Nothing else here ends in terminate:
// give it the same report and exit code, without allocating.
[[noreturn]] void OnTerminate()
{
    ReportOutOfMemory();
    ::_exit(EXIT_LOCAL_FAILED);
}

} // namespace

int main(int argc, char** argv)
{
    std::set_terminate(OnTerminate);
    PrepareProcess();
    int exitCode;
    try {
        exitCode = RunJob(argc, argv, ZARN_VERSION);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
        exitCode = EXIT_LOCAL_FAILED;
    }
    ConsoleOut().Flush();
    return exitCode;
}
