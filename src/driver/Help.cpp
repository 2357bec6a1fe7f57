/*
 * Recognises the help and version arguments and prints their texts. RunCommand checks both before
 * PrintBanner, so each of these prints the banner line itself, exactly once, and no job file is
 * read.
 */
#include "driver/Help.h"

#include <cstring>

#include "driver/Banner.h"
#include "report/Console.h"

namespace {

// The literal begins with a newline, so the usage starts on its own line after the banner line.
// Its exit codes and limits are plain text and change only by hand when the code changes.
constexpr const char* kUsage = R"(
Usage: zarn JOBFILE
       zarn --help | -h
       zarn --version

Fetches the web page that JOBFILE names and stores the body of the reply.

JOBFILE (CR LF line ends; only its first 499 bytes count):
  line 1  the URL to fetch, http:// (https:// with ZARN_HTTPS=1)
  line 2  the path of the output file
  e.g.    printf 'http://example.com/\r\n/tmp/page.html\r\n' > page.job

Exit codes:
  0  the job ran to its end, whatever the HTTP status: JOBFILE is
     deleted, the output file is complete (empty unless the status is 200)
  1  refused: no JOBFILE, not an http:// URL, password prompt cancelled
  2  the network or the server failed: worth a later retry, which
     resumes a cut body when the server proves the page unchanged
  3  a local file failed (job file, output file) or memory ran out
  4  the job belongs to another run; nothing was done
JOBFILE stays in place unless the exit code is 0.

With ZARN_HTTPS=1, https:// pages are fetched too: the server's
certificate is checked against the system's CA bundle, or SSL_CERT_FILE
and SSL_CERT_DIR when set; a fault ends with error 12037, 12038, 12045,
12157 or 12169 (exit code 2).
The proxy comes from http_proxy (https_proxy for https), with no_proxy.
A job file named -h, --help or --version runs as ./-h, ./--help or
./--version.
More in the manual: man zarn
)";

} // namespace

bool IsHelpRequest(int argc, char** argv)
{
    // Only argv[1] is looked at, guarded by argc >= 2, so "zarn JOB --help" runs JOB as a job.
    return argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

bool IsVersionRequest(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], "--version") == 0;
}

void PrintHelp()
{
    // The banner opens every start; the help is no error, so standard error
    // stays empty and the usage follows the banner on standard output.
    ConsoleOut() << kBannerLine << "\n" << kUsage;
    ConsoleOut().Flush();
}

void PrintVersion(const char* version)
{
    // For example, a version of 1.0 prints the banner line, then "zarn 1.0" on the next line.
    ConsoleOut() << kBannerLine << "\nzarn " << version << "\n";
    ConsoleOut().Flush();
}
