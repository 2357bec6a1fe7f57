#include <cxxabi.h>
#include <exception>
#include <new>
#include <typeinfo>
#include <unistd.h>

#include "report/Console.h"
#include "driver/Driver.h"
#include "report/ExitCodes.h"
#include "report/Reports.h"
#include "compat/AfxWinInit.h"

namespace {

// With memory exhausted even the exception that says so may not be
// allocated, and the run would abort: give it the same report and exit code,
// without allocating. Any other exception that gets here (one thrown through
// a function that may not throw) is zarn's own fault.
[[noreturn]] void OnTerminate()
{
    // Only its type: rethrowing it to look closer would allocate.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr || *type == typeid(std::bad_alloc) || *type == typeid(std::bad_array_new_length)) {
        ReportOutOfMemory();
        ::_exit(EXIT_LOCAL_FAILED);
    }
    ReportInternalError();
    ::_exit(EXIT_INTERNET_FAILED);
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
    } catch (...) {
        ReportInternalError();
        exitCode = EXIT_INTERNET_FAILED;
    }
    ConsoleOut().Flush();
    return exitCode;
}
