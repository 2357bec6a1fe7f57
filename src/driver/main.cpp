#include <cxxabi.h>
#include <exception>
#include <new>
#include <typeinfo>
#include <unistd.h>

#include "report/Console.h"
#include "driver/Driver.h"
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
        ::_exit(ReportOutOfMemory());
    }
    ::_exit(ReportInternalError());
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
        exitCode = ReportOutOfMemory();
    } catch (...) {
        exitCode = ReportInternalError();
    }
    ConsoleOut().Flush();
    return exitCode;
}
