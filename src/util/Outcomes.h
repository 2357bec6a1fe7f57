#pragma once
// Everything zarn says on standard error, each with the exit code that its
// run ends with: the one place to read what a caller can see. The texts of
// the internet error numbers are in compat/ErrorText.cpp.
#include <initializer_list>
#include <string>
#include <string_view>

// How a run ended, as callers see it.
enum ExitCode : int {
    EXIT_JOB_DONE = 0,        // the job ran to its end, whatever the HTTP status
    EXIT_JOB_REFUSED = 1,     // usage, initialisation, a URL that is not http, refused credentials
    EXIT_INTERNET_FAILED = 2, // the network or the server failed
    EXIT_LOCAL_FAILED = 3,    // a local file or resource failed, never the network
    EXIT_JOB_BUSY = 4,        // the job belongs to another run; nothing was done
};

namespace zarn {

enum class Outcome {
    NotInitialised,
    Usage,
    JobFileBusy,
    JobFileTimedOut,
    JobFileUnreadable,
    NotHttpUrl,
    HostNotConverted,
    HttpsOff,
    JobLineFeedOnly,
    JobLineCut,
    NetrcNotUsed,
    PromptNotAsked,
    NoOneToAsk,
    NetrcRefused,
    TrustStoreUnreadable,
    TrustStoreDamaged,
    PasswordRefused,
    InternetError,
    ProxyUnusable,
    ProxyUnreachable,
    InternalError,
    OutOfMemory,
    OutputIsJobFile,
    OutputNotCreated,
    OutputNotWritten,
    JobFileNotDeleted,
    JobFileReplaced,
    PartialChanged,
    PageStored,
};

struct OutcomeEntry {
    Outcome outcome;
    // Each "{name}" stands for the next argument, in order.
    const char* text;
    // What the run exits with; EXIT_JOB_DONE for a warning or a note that
    // leaves the run going.
    ExitCode exitCode;
};

const OutcomeEntry& Describe(Outcome outcome);

// Hands the outcome's text to put in pieces, each placeholder replaced by the
// next of args (nothing when there are too few). Allocates nothing, so that
// running out of memory can still be told.
template <typename Put> void ComposeOutcome(Outcome outcome, std::initializer_list<std::string_view> args, Put&& put)
{
    std::string_view text = Describe(outcome).text;
    auto arg = args.begin();
    for (;;) {
        const size_t open = text.find('{');
        const size_t close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            put(text);
            return;
        }
        put(text.substr(0, open));
        if (arg != args.end())
            put(*arg++);
        text.remove_prefix(close + 1);
    }
}

// The outcome's text as one string.
std::string OutcomeText(Outcome outcome, std::initializer_list<std::string_view> args = {});

} // namespace zarn
