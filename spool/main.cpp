// zarn-spool: runs a folder of zarn job files to the end, sorting each job
// by zarn's exit status.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <dirent.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Options.h"
#include "Release.h"
#include "Runner.h"
#include "Text.h"
#include "util/ShownText.h"

using zarn::ShownText;

namespace {

int Fail(int code, const std::string& text)
{
    Say(text);
    return code;
}

unsigned OpenDescriptors()
{
    unsigned count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
        return count - 1; // the folder's own
    }
    return 16; // no /proc: a generous guess
}

// Each running job holds its log open, and the runner one file more at a
// time. Better refused before the first job than failing amid the run.
bool DescriptorsFit(unsigned parallel, std::string& error)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    const unsigned long needed = OpenDescriptors() + parallel + 2UL;
    if (limit.rlim_cur == RLIM_INFINITY || needed <= limit.rlim_cur)
        return true;
    error = "-j " + std::to_string(parallel) + " needs " + std::to_string(needed)
        + " open files, more than the limit of " + std::to_string(limit.rlim_cur)
        + " (ulimit -n); run fewer jobs at a time";
    return false;
}

bool Executable(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// zarn beside this program first, so an installed pair stays a pair; then
// the PATH. The path is made absolute before the runner moves into the spool.
std::string FindZarn()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string beside(self, static_cast<size_t>(length));
        beside = beside.substr(0, beside.rfind('/') + 1) + "zarn";
        if (Executable(beside))
            return beside;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty())
            dir = ".";
        std::string candidate = dir + "/zarn";
        if (!Executable(candidate))
            continue;
        if (candidate[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) == nullptr)
                continue;
            candidate = std::string(cwd) + "/" + candidate;
        }
        return candidate;
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    SpoolOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error))
        return Fail(SPOOL_NOT_RUN, ShownText(error) + "\nTry 'zarn-spool --help'.");
    if (options.help) {
        std::fputs(kSpoolUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : SPOOL_NOT_RUN;
    }
    const std::string zarn = options.release ? std::string() : FindZarn();
    if (zarn.empty() && !options.release)
        return Fail(SPOOL_NOT_RUN, "cannot find zarn beside zarn-spool or on the PATH");

    const std::string shown = "'" + ShownText(options.spool) + "'";
    const int spool = ::open(options.spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (spool < 0)
        return Fail(SPOOL_NOT_RUN, "cannot open spool " + shown + ": " + std::strerror(errno));
    // A lock file rather than the folder: on NFS flock() becomes a POSIX
    // lock, which a folder opened read-only cannot take.
    const int lock = ::openat(spool, ".zarn-spool.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock < 0)
        return Fail(SPOOL_NOT_RUN, "cannot open " + shown + "/.zarn-spool.lock: " + std::strerror(errno));
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Fail(SPOOL_BUSY, "spool " + shown + " is being run by another zarn-spool; nothing done");
        return Fail(SPOOL_NOT_RUN, "cannot lock " + shown + "/.zarn-spool.lock: " + std::strerror(errno));
    }
    if (::fchdir(spool) != 0)
        return Fail(SPOOL_NOT_RUN, "cannot enter spool " + shown + ": " + std::strerror(errno));
    if (options.release)
        return ReleaseHeld();
    const int log = ::open("zarn-spool.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (log < 0)
        return Fail(SPOOL_NOT_RUN, "cannot open " + shown + "/zarn-spool.log: " + std::strerror(errno));
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0)
        return Fail(SPOOL_NOT_RUN, std::string("cannot open /dev/null: ") + std::strerror(errno));
    if (!DescriptorsFit(options.parallel, error))
        return Fail(SPOOL_NOT_RUN, error);

    // Signals are taken in turn by the runner's loop, never by a handler, so
    // none can slip in between "may I start a job?" and starting it. A stop
    // signal ignored by whoever started us (nohup, a shell's background job)
    // stays ignored. An inherited SIG_IGN for SIGCHLD would reap the jobs
    // before their statuses could be read.
    std::signal(SIGCHLD, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t waitFor;
    sigemptyset(&waitFor);
    sigaddset(&waitFor, SIGCHLD);
    for (const int stop : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (::sigaction(stop, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&waitFor, stop);
    }
    ::sigprocmask(SIG_BLOCK, &waitFor, nullptr);

    CSpoolRunner runner(options, zarn, log, devNull, waitFor);
    return runner.Run();
}
