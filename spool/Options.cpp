/*
 * Parses zarn-spool's command line into SpoolOptions, checking each value against fixed bounds
 * before storing it. ParseOptions walks argv once and sends each option to a parser by name:
 * ParseCount for whole numbers, ParsePauses for the pause list and ParseStatuses for HTTP status
 * lists. Each helper fills its output only after the whole text parses. A later occurrence of an
 * option replaces an earlier one, and the two status lists are checked against each other only
 * after every argument has been read.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

const char* const kSpoolUsage
    = "Usage: zarn-spool [-j N] [--passes K] [--pauses S[,S...]] [--time-limit S]\n"
      "                  [--retry-status LIST] [--hold-status LIST] SPOOL\n"
      "       zarn-spool --release SPOOL\n"
      "Runs every *.job file directly in SPOOL with zarn, N at a time (default 8),\n"
      "in at most K passes (default 4) with pauses of S seconds between them\n"
      "(default 10,60,300; the last repeats). A job running longer than\n"
      "--time-limit seconds (default 600; 0: none) is ended and left to retry.\n"
      "HTTP statuses in --retry-status (default 408,429,500,502,503,504) leave the\n"
      "job to retry, those in --hold-status (default 401,407) hold it; '' for none.\n"
      "--release sends the held jobs in SPOOL/held/ back to SPOOL.\n"
      "Exit status: 0 all stored, 1 some held (in SPOOL/held/), 2 some left to retry,\n"
      "3 the spool could not be run, 4 another zarn-spool runs the spool.\n";

namespace {

// Upper bounds for the numeric options; ParseCount also refuses 0, so -j, --passes and a nonzero
// --time-limit all start at 1.
constexpr unsigned kMostParallel = 1024;
constexpr unsigned kMostPasses = 1000;
constexpr double kLongestPause = 86400; // a day: anything longer is a typing error
constexpr unsigned kLongestTimeLimit = 604800; // a week

bool ParseCount(const std::string& text, unsigned most, unsigned& value)
{
    // At most 9 digits keeps the value below 1,000,000,000, so strtoul cannot overflow; leading
    // zeros pass, so "008" gives 8.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long parsed = std::strtoul(text.c_str(), nullptr, 10);
    // 0 is always refused here, so a caller that accepts 0 must test for it before calling.
    if (parsed < 1 || parsed > most)
        return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

bool ParsePause(const std::string& text, long& ms)
{
    // Plain decimal seconds only: no sign, exponent, hex, inf or nan.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789.") != std::string::npos
        || text.find('.') != text.rfind('.') || text == ".")
        return false;
    errno = 0;
    char* end = nullptr;
    // The character test still lets through forms like "2.", ".5" and "007.250", which strtod
    // reads as 2, 0.5 and 7.25 seconds; errno was cleared just before so that a range error shows.
    const double seconds = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(seconds >= 0 && seconds <= kLongestPause))
        return false;
    // Rounded to the nearest millisecond: "1.5" gives 1500 and "0.0004" gives 0.
    ms = std::lround(seconds * 1000);
    return true;
}

bool ParsePauses(const std::string& text, std::vector<long>& pauses)
{
    std::vector<long> parsed;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        long ms = 0;
        // With no comma left, comma is npos and substr takes the rest of the text; an empty item,
        // as in "10,,60" or a trailing comma, fails ParsePause, and the size test refuses a 101st
        // item.
        if (!ParsePause(text.substr(start, comma - start), ms) || parsed.size() >= 100)
            return false;
        parsed.push_back(ms);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    pauses = parsed;
    return true;
}

// Comma-separated HTTP statuses, 100 to 599; empty for none.
bool ParseStatuses(const std::string& text, std::set<int>& statuses)
{
    std::set<int> parsed;
    size_t start = 0;
    // An empty text skips the loop and yields an empty set, which is how '' means no status.
    while (!text.empty()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        // Exactly three digits with a first digit from 1 to 5 bound each item to 100..599, so "99"
        // and "600" both fail.
        if (item.size() != 3 || item.find_first_not_of("0123456789") != std::string::npos || item[0] < '1'
            || item[0] > '5')
            return false;
        // The set drops duplicates, so "500,500" gives one status.
        parsed.insert(std::stoi(item));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The whole set is replaced, defaults included, so "--retry-status 503" leaves 503 alone in
    // it.
    statuses = parsed;
    return true;
}

} // namespace

bool ParseOptions(int argc, char** argv, SpoolOptions& options, std::string& error)
{
    std::vector<std::string> operands;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Operands are arguments that do not start with '-', the empty string, a lone "-", and
        // everything after "--".
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        // Help returns at once, so the remaining arguments are never read and spool stays unset.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return true;
        }
        if (arg == "--release") {
            options.release = true;
            continue;
        }
        // -jN, --name=VALUE and --name VALUE all work.
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        // "-j8" splits into name -j and value 8, while a bare "-j" is two characters long and
        // takes the next argument; the "=" form is only recognised after "--".
        if (arg.size() > 2 && arg[1] == 'j') {
            name = "-j";
            value = arg.substr(2);
            inlineValue = true;
        } else if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (name != "-j" && name != "--jobs" && name != "--passes" && name != "--pauses" && name != "--time-limit"
            && name != "--retry-status" && name != "--hold-status") {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            // The next argument is taken even when it starts with '-', so "--passes -j" fails in
            // ParseCount instead of reading -j as an option.
            value = argv[++i];
        }
        if (name == "-j" || name == "--jobs") {
            if (!ParseCount(value, kMostParallel, options.parallel)) {
                error = name + " takes a whole number from 1 to " + std::to_string(kMostParallel) + ", not '"
                    + value + "'";
                return false;
            }
        } else if (name == "--passes") {
            if (!ParseCount(value, kMostPasses, options.passes)) {
                error = "--passes takes a whole number from 1 to " + std::to_string(kMostPasses) + ", not '"
                    + value + "'";
                return false;
            }
        } else if (name == "--time-limit") {
            // 0 is no limit, so the count is parsed from 0.
            if (value == "0") {
                // Only the exact text "0" means no limit; "00" goes to ParseCount, which refuses
                // 0.
                options.timeLimit = 0;
            } else if (!ParseCount(value, kLongestTimeLimit, options.timeLimit)) {
                error = "--time-limit takes whole seconds from 0 (no limit) to "
                    + std::to_string(kLongestTimeLimit) + ", not '" + value + "'";
                return false;
            }
        } else if (name == "--retry-status" || name == "--hold-status") {
            if (!ParseStatuses(value, name == "--retry-status" ? options.retryStatuses : options.holdStatuses)) {
                error = name + " takes comma-separated HTTP statuses from 100 to 599, not '" + value + "'";
                return false;
            }
        } else if (!ParsePauses(value, options.pausesMs)) {
            // Only --pauses reaches this branch, because the name check above admits no other
            // option.
            error = "--pauses takes up to 100 comma-separated seconds from 0 to 86400, not '" + value + "'";
            return false;
        }
    }
    // Exactly one operand is required; with --release it names the spool whose held jobs go back.
    if (operands.size() != 1) {
        error = operands.empty() ? "no spool folder named" : "only one spool folder may be named";
        return false;
    }
    // Checked after all options, so their order does not matter; with the default retry set,
    // "--hold-status 503" alone fails here because 503 is already in it.
    for (const int status : options.retryStatuses)
        if (options.holdStatuses.count(status) != 0) {
            error = "status " + std::to_string(status) + " is in both --retry-status and --hold-status";
            return false;
        }
    options.spool = operands[0];
    return true;
}
