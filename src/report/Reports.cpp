/*
 * Each report maps a situation to an Outcome and its arguments. Report sends the composed text
 * piece by piece to ConsoleErr and returns the exit code that Describe gives for the outcome.
 */
#include "report/Reports.h"

#include "compat/ErrorText.h"
#include "report/Console.h"
#include "util/AsciiText.h"
#include "util/ShownText.h"

int Report(zarn::Outcome outcome, std::initializer_list<std::string_view> args)
{
    // ConsoleErr is unbuffered and flushes ConsoleOut first, so each piece lands after earlier
    // output.
    zarn::ComposeOutcome(outcome, args, [](std::string_view piece) { ConsoleErr() << piece; });
    return zarn::Describe(outcome).exitCode;
}

int ReportInternetException(const CInternetException& e)
{
    char text[1024];
    e.GetErrorMessage(text, sizeof text);
    char number[24];
    // The exit code is the InternetError one. The proxy note that follows has its own code
    // discarded.
    const int exitCode = Report(zarn::Outcome::InternetError, {zarn::DecimalDigits(e.m_dwError, number), text});
    if (!e.UnreachableProxy().empty())
        Report(zarn::Outcome::ProxyUnreachable, {e.UnreachableProxy()});
    return exitCode;
}

int ReportInternalError()
{
    return Report(zarn::Outcome::InternalError, {zarn::InetErrorText(ERROR_INTERNET_INTERNAL_ERROR)});
}

int ReportUnreadableJobFile(const CString& path, const CFileException& e, int waitMs)
{
    const std::string shown = zarn::ShownText(path.View());
    // Lock and timeout causes have outcomes of their own; any other cause shows the exception's
    // message.
    if (e.m_cause == CFileException::lockViolation)
        return Report(zarn::Outcome::JobFileBusy, {shown});
    if (e.m_cause == CFileException::timedOut) {
        // Whole seconds, cut: waitMs 1500 gives "1 second", and 999 gives "0 seconds".
        const unsigned long seconds = static_cast<unsigned long>(waitMs / 1000);
        char number[24];
        const std::string wait = std::string(zarn::DecimalDigits(seconds, number)) + (seconds == 1 ? " second" : " seconds");
        return Report(zarn::Outcome::JobFileTimedOut, {shown, wait});
    }
    char reason[1024];
    e.GetErrorMessage(reason, sizeof reason);
    return Report(zarn::Outcome::JobFileUnreadable, {shown, reason});
}

int ReportOutOfMemory()
{
    return Report(zarn::Outcome::OutOfMemory);
}
