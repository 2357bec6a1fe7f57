#include <new>

#include "driver/Console.h"
#include "driver/Driver.h"
#include "driver/ExitCodes.h"
#include "driver/Reports.h"
#include "platform/AfxWinInit.h"

int main(int argc, char** argv)
{
    PrepareProcess();
    int exitCode;
    try {
        exitCode = RunJob(argc, argv);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
        exitCode = EXIT_LOCAL_FAILED;
    }
    ConsoleOut().Flush();
    return exitCode;
}
