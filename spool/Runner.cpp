#include "Runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "Text.h"
#include "util/ShownText.h"

extern char** environ;

using zarn::ShownText;

namespace {

// What a job ended by the runner has between SIGTERM and SIGKILL.
constexpr long long kGraceNs = 10LL * 1000000000;

// Where a job runs under a private hard link of its file: zarn opens the very
// file the runner kept, whatever a producer renames onto the job's name
// between the runner's read and zarn's open.
constexpr const char* kRunFolder = ".zarn-spool.run";

bool EndsWithJob(const char* name)
{
    const size_t length = std::strlen(name);
    return length >= 4 && std::strcmp(name + length - 4, ".job") == 0;
}

} // namespace

CSpoolRunner::CSpoolRunner(
    const SpoolOptions& options, std::string zarn, int logFd, int devNull, const sigset_t& waitFor)
    : m_options(options)
    , m_zarn(std::move(zarn))
    , m_logFd(logFd)
    , m_devNull(devNull)
    , m_waitFor(waitFor)
{
}

void CSpoolRunner::PrepareRunFolder()
{
    if (::mkdir(kRunFolder, 0700) != 0 && errno != EEXIST)
        return; // jobs run under their own names
    // Links left by a run that was killed: ours, under the spool's lock.
    DIR* dir = ::opendir(kRunFolder);
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
    m_runFolder = true;
}

int CSpoolRunner::Run()
{
    std::vector<std::string> names = Scan();
    if (!names.empty())
        PrepareRunFolder();
    for (m_pass = 1; !names.empty(); ++m_pass) {
        RunPass(names);
        if (m_stopSignal != 0 || m_broken || m_pass == m_options.passes)
            break;
        names = Scan();
        // Only jobs left to retry want a pause; new ones start at once.
        const bool retrying = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            const auto it = m_jobs.find(name);
            return it != m_jobs.end() && it->second.outcome == Outcome::Retry;
        });
        if (retrying) {
            const auto& pauses = m_options.pausesMs;
            if (!Pause(pauses[std::min<size_t>(m_pass - 1, pauses.size() - 1)], m_pass + 1))
                break;
            names = Scan(); // what came or went during the pause
        }
    }
    if (m_runFolder)
        ::rmdir(kRunFolder); // empty once every job ended: the spool keeps no trace
    return Summary();
}

std::vector<std::string> CSpoolRunner::Scan() const
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(".");
    if (dir == nullptr) {
        Say(std::string("cannot read the spool folder: ") + std::strerror(errno));
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!EndsWithJob(entry->d_name) || m_setAside.count(entry->d_name) != 0)
            continue;
        // A link to a job file counts, as it does for find -name; folders do not.
        if (entry->d_type != DT_REG) {
            struct stat info {};
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            if (::stat(entry->d_name, &info) != 0 || !S_ISREG(info.st_mode))
                continue;
        }
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void CSpoolRunner::RunPass(const std::vector<std::string>& names)
{
    // A job left to retry that someone took away is no longer ours to count.
    for (auto it = m_jobs.begin(); it != m_jobs.end();)
        if (it->second.outcome == Outcome::Retry && !std::binary_search(names.begin(), names.end(), it->first))
            it = m_jobs.erase(it);
        else
            ++it;
    for (const auto& name : names)
        m_jobs[name].outcome = Outcome::NotRun;
    m_passTotal = names.size();
    m_passDone = 0;
    size_t next = 0;
    while (true) {
        while (m_running.size() < m_options.parallel && next < names.size() && !m_broken && !StopAsked())
            if (!Start(names[next++]))
                m_broken = true;
        if (m_running.empty())
            return;
        WaitForEvent();
    }
}

bool CSpoolRunner::StopAsked()
{
    // A stop signal that came while no wait was on (between passes, or
    // while jobs were being started) is taken here, before the next start.
    sigset_t stops = m_waitFor;
    sigdelset(&stops, SIGCHLD);
    const timespec now{0, 0};
    siginfo_t info{};
    TakeSignal(::sigtimedwait(&stops, &info, &now));
    return m_stopSignal != 0;
}

void CSpoolRunner::TakeSignal(int signal)
{
    if (signal != SIGINT && signal != SIGTERM)
        return;
    if (m_stopSignal == 0) {
        m_stopSignal = signal;
        return;
    }
    // Asked twice: the running jobs end too, as at the time limit.
    const long long now = MonotonicNs();
    for (auto& job : m_running)
        if (job.endedBy == nullptr)
            End(job, "stopped", now);
}

bool CSpoolRunner::Start(const std::string& name)
{
    // The link follows a symbolic link, as zarn does: a target on another
    // file system cannot be linked, and that job runs under its own name.
    std::string runName;
    if (m_runFolder) {
        const std::string linked = std::string(kRunFolder) + "/" + name;
        ::unlink(linked.c_str());
        if (::linkat(AT_FDCWD, name.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0)
            runName = linked;
    }
    KeptJob kept;
    if (!KeepJob(runName.empty() ? name : runName, kept)) {
        // Gone since the scan (another run stored it): not ours to count.
        m_jobs.erase(name);
        ++m_passDone;
        return true;
    }
    // The console text goes straight to NAME.job.log, which stays only when
    // the job does; O_NOFOLLOW keeps a planted link from redirecting it.
    const std::string logName = name + ".log";
    int log = ::open(logName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (log < 0) {
        Say("cannot create log '" + ShownText(logName) + "': " + std::strerror(errno)
            + "; the job's console text is not kept");
        log = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (log < 0) {
            Say(std::string("cannot create a log in the spool: ") + std::strerror(errno));
            return false;
        }
    }

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, m_devNull, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, log, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, log, STDERR_FILENO);
    posix_spawnattr_init(&attributes);
    // A session of its own: no controlling terminal, so a credential prompt
    // counts as cancelled instead of waiting for a person, and a Ctrl-C at
    // the runner's terminal reaches the runner alone.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults = m_waitFor;
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
        static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    // ./NAME: a name starting with '-' is never taken for an option.
    std::string path = "./" + (runName.empty() ? name : runName);
    char* argv[] = {m_zarn.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, m_zarn.c_str(), &files, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) {
        Say("cannot start '" + ShownText(m_zarn) + "': " + std::strerror(error));
        if (!runName.empty())
            ::unlink(runName.c_str());
        ::close(log);
        ::unlink(logName.c_str());
        return false;
    }
    const long long limit = static_cast<long long>(m_options.timeLimit) * 1000000000LL;
    m_running.push_back(Running{pid, name, log, std::move(kept), limit != 0 ? MonotonicNs() + limit : 0, nullptr,
        std::move(runName)});
    return true;
}

void CSpoolRunner::End(Running& job, const char* why, long long nowNs)
{
    // The job leads a session and a process group of its own: this reaches
    // anything it started too. Not yet reaped, its pid is still its own.
    ::kill(-job.pid, SIGTERM);
    job.endedBy = why;
    job.deadlineNs = nowNs + kGraceNs;
}

void CSpoolRunner::EndOverdue()
{
    const long long now = MonotonicNs();
    for (auto& job : m_running) {
        if (job.deadlineNs == 0 || now < job.deadlineNs)
            continue;
        if (job.endedBy == nullptr) {
            End(job, "timeout", now);
        } else {
            ::kill(-job.pid, SIGKILL);
            job.deadlineNs = 0;
        }
    }
}

void CSpoolRunner::WaitForEvent()
{
    Draw("pass " + std::to_string(m_pass) + "/" + std::to_string(m_options.passes) + ": "
        + std::to_string(m_passDone) + " of " + std::to_string(m_passTotal) + " done, "
        + std::to_string(m_running.size()) + " running");
    // Wait for a signal, the next deadline of a job, or the next redraw.
    long long next = m_line.Enabled() ? 250000000LL : -1;
    const long long now = MonotonicNs();
    for (const auto& job : m_running)
        if (job.deadlineNs != 0) {
            const long long left = std::max(job.deadlineNs - now, 0LL);
            next = next < 0 ? left : std::min(next, left);
        }
    siginfo_t info{};
    const timespec wait{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
    TakeSignal(next < 0 ? ::sigwaitinfo(&m_waitFor, &info) : ::sigtimedwait(&m_waitFor, &info, &wait));
    EndOverdue();
    int status = 0;
    pid_t pid = 0;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        const auto it = std::find_if(
            m_running.begin(), m_running.end(), [&](const Running& job) { return job.pid == pid; });
        if (it == m_running.end())
            continue;
        Finish(*it, status);
        m_running.erase(it);
        ++m_passDone;
    }
}

bool CSpoolRunner::Pause(long ms, unsigned nextPass)
{
    const long long end = MonotonicNs() + static_cast<long long>(ms) * 1000000LL;
    while (true) {
        long long left = end - MonotonicNs();
        if (left <= 0)
            return true;
        Draw("pass " + std::to_string(nextPass) + "/" + std::to_string(m_options.passes) + " in "
            + std::to_string((left + 999999999) / 1000000000) + " s");
        if (m_line.Enabled())
            left = std::min(left, 250000000LL);
        const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        siginfo_t info{};
        const int signal = ::sigtimedwait(&m_waitFor, &info, &wait);
        if (signal == SIGINT || signal == SIGTERM) {
            TakeSignal(signal);
            return false;
        }
    }
}

void CSpoolRunner::Draw(const std::string& head)
{
    if (m_line.Enabled())
        m_line.Show(head + "; " + Counts(false));
}

