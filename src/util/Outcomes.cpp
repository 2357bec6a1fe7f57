#include "util/Outcomes.h"

#include <iterator>

namespace zarn {

namespace {

// In the order of Outcome. Paths and names from outside arrive already shown
// safely (util/ShownText.h).
constexpr OutcomeEntry kOutcomes[] = {
    {Outcome::NotInitialised, "MFC Failed to initialize.\n", EXIT_JOB_REFUSED},
    {Outcome::Usage, "Usage: zarn JOBFILE\n", EXIT_JOB_REFUSED},
    // A busy job is no failure: its own run sees it through.
    {Outcome::JobFileBusy, "Error: cannot read job file '{path}': it is in use by another run\n", EXIT_JOB_BUSY},
    {Outcome::JobFileTimedOut, "Error: cannot read job file '{path}': it did not end within {N seconds}\n",
        EXIT_LOCAL_FAILED},
    {Outcome::JobFileUnreadable, "Error: cannot read job file '{path}': {system's reason}\n", EXIT_LOCAL_FAILED},
    {Outcome::NotHttpUrl, "Error: can only use URLs beginning with http://\n", EXIT_JOB_REFUSED},
    // Follows the refusal of a URL or a proxy setting that it explains; the
    // run ends with that line's exit code.
    {Outcome::HostNotConverted, "Note: the host name '{host}' cannot be converted to ASCII: {reason}\n",
        EXIT_JOB_DONE},
    // After NotHttpUrl, for an https URL.
    {Outcome::HttpsOff, "Note: https is off; ZARN_HTTPS=1 in the environment turns it on\n", EXIT_JOB_DONE},
    // After a refused URL (line 1) or an output file not created (line 2).
    {Outcome::JobLineFeedOnly,
        "Note: line {1 or 2} of the job file ends in a line feed without a carriage return; "
        "a line counts only when a carriage return ends it\n",
        EXIT_JOB_DONE},
    {Outcome::JobLineCut,
        "Note: line {1 or 2} of the job file has no carriage return within the first 499 bytes, "
        "the only ones read; a line counts only when a carriage return ends it\n",
        EXIT_JOB_DONE},
    {Outcome::NetrcNotUsed, "Warning: {path}: {problem}; not used\n", EXIT_JOB_DONE},
    // Notes before "Access denied" when nobody could be asked, and after a
    // netrc entry's answer was refused: the cause a user would otherwise guess at.
    {Outcome::PromptNotAsked,
        "Note: no user name and password asked: the terminal cannot be locked for the prompt ({problem})\n",
        EXIT_JOB_DONE},
    {Outcome::NoOneToAsk,
        "Note: no terminal to ask for a user name and password, and no netrc entry for {host}\n",
        EXIT_JOB_DONE},
    {Outcome::NetrcRefused,
        "Note: the server refused the user name and password of the netrc entry for {host} in {path}\n",
        EXIT_JOB_DONE},
    // A trust store named in the environment that an https job could not read.
    {Outcome::TrustStoreUnreadable, "Warning: {path} (named by {variable}) cannot be read; not used\n",
        EXIT_JOB_DONE},
    {Outcome::TrustStoreDamaged, "Warning: {path}: a damaged certificate in it is skipped\n", EXIT_JOB_DONE},
    {Outcome::PasswordRefused, "Access denied: Invalid password\n", EXIT_JOB_REFUSED},
    // The error number's text (compat/ErrorText.cpp) ends with its own newline.
    {Outcome::InternetError, "Error: ({number}) {text}\n", EXIT_INTERNET_FAILED},
    // The text of an InternetError 12005 when the session cannot be opened.
    {Outcome::ProxyUnusable, "The proxy setting {name}='{setting}' is not a usable http URL\n",
        EXIT_INTERNET_FAILED},
    // After an InternetError met on the way to the proxy (a name, a refusal, a timeout).
    {Outcome::ProxyUnreachable, "Note: the server that could not be reached is the proxy {host:port}\n",
        EXIT_INTERNET_FAILED},
    // An exception that zarn has no handler of its own for: its own fault.
    {Outcome::InternalError, "Error: (12004) {text}\n", EXIT_INTERNET_FAILED},
    {Outcome::OutOfMemory, "Error: out of memory\n", EXIT_LOCAL_FAILED},
    {Outcome::OutputIsJobFile, "Error: cannot create output file '{path}': it is the job file\n", EXIT_LOCAL_FAILED},
    {Outcome::OutputNotCreated, "Error: cannot create output file '{path}': {system's reason}\n", EXIT_LOCAL_FAILED},
    {Outcome::OutputNotWritten, "Error: cannot write output file '{path}': {system's reason}\n", EXIT_LOCAL_FAILED},
    {Outcome::JobFileNotDeleted, "Error: cannot delete job file '{path}': {system's reason}\n", EXIT_LOCAL_FAILED},
    // The output is stored; the job file put in its place is a new job.
    {Outcome::JobFileReplaced,
        "Note: the job file '{path}' was replaced during the run; the new one is left to run\n", EXIT_JOB_DONE},
    // Another program wrote the partial while the rest was asked for: it is
    // not appended to, and the next run fetches the page whole.
    {Outcome::PartialChanged,
        "Error: cannot continue output file '{path}': another program changed it during the run\n",
        EXIT_LOCAL_FAILED},
    // On a terminal only, after a progress line, once the output is on disk.
    {Outcome::PageStored, "Stored {size} in {m:ss} ({rate}/s)\n", EXIT_JOB_DONE},
};

constexpr bool InOrder()
{
    for (size_t i = 0; i < std::size(kOutcomes); ++i)
        if (static_cast<size_t>(kOutcomes[i].outcome) != i)
            return false;
    return true;
}
static_assert(InOrder(), "kOutcomes follows the order of Outcome");

} // namespace

const OutcomeEntry& Describe(Outcome outcome)
{
    return kOutcomes[static_cast<size_t>(outcome)];
}

std::string OutcomeText(Outcome outcome, std::initializer_list<std::string_view> args)
{
    std::string text;
    ComposeOutcome(outcome, args, [&](std::string_view piece) { text += piece; });
    return text;
}

} // namespace zarn
