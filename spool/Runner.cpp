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

extern char** environ;

namespace {

// Enough for the banner, the URL, the output path and the status line.
constexpr size_t kConsoleRead = 4096;
constexpr unsigned kMostHeldCopies = 1000;

void Say(const std::string& text)
{
    const std::string line = "zarn-spool: " + text + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // nowhere left to say it
    }
}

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

int CSpoolRunner::Run()
{
    std::vector<std::string> names = Scan();
    for (m_pass = 1; !names.empty(); ++m_pass) {
        RunPass(names);
        if (m_stopSignal != 0 || m_broken || m_pass == m_options.passes)
            break;
        names = Scan();
        // Only jobs that already ran want a pause; new ones start at once.
        const bool retrying = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            const auto it = m_jobs.find(name);
            return it != m_jobs.end() && it->second.outcome != Outcome::NotRun;
        });
        if (retrying) {
            const auto& pauses = m_options.pausesMs;
            if (!Pause(pauses[std::min<size_t>(m_pass - 1, pauses.size() - 1)], m_pass + 1))
                break;
            names = Scan(); // what came or went during the pause
        }
    }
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
    const int signal = ::sigtimedwait(&stops, &info, &now);
    if (signal == SIGINT || signal == SIGTERM)
        m_stopSignal = signal;
    return m_stopSignal != 0;
}

bool CSpoolRunner::Start(const std::string& name)
{
    // The console text goes straight to NAME.job.log, which stays only when
    // the job does; O_NOFOLLOW keeps a planted link from redirecting it.
    const std::string logName = name + ".log";
    int log = ::open(logName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (log < 0) {
        Say("cannot create log '" + EscapeName(logName) + "': " + std::strerror(errno)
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
    std::string path = "./" + name;
    char* argv[] = {m_zarn.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, m_zarn.c_str(), &files, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) {
        Say("cannot start '" + EscapeName(m_zarn) + "': " + std::strerror(error));
        ::close(log);
        ::unlink(logName.c_str());
        return false;
    }
    m_running.push_back(Running{pid, name, log});
    return true;
}

void CSpoolRunner::WaitForEvent()
{
    // Without a progress line there is nothing to do until a signal comes.
    const timespec redraw{0, 250000000};
    Draw("pass " + std::to_string(m_pass) + "/" + std::to_string(m_options.passes) + ": "
        + std::to_string(m_passDone) + " of " + std::to_string(m_passTotal) + " done, "
        + std::to_string(m_running.size()) + " running");
    siginfo_t info{};
    const int signal = m_line.Enabled() ? ::sigtimedwait(&m_waitFor, &info, &redraw)
                                        : ::sigwaitinfo(&m_waitFor, &info);
    if (signal == SIGINT || signal == SIGTERM)
        m_stopSignal = signal;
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

void CSpoolRunner::Finish(Running& job, int status)
{
    char console[kConsoleRead];
    const ssize_t got = ::pread(job.log, console, sizeof console, 0);
    ::close(job.log);
    const auto code = FindStatus(std::string_view(console, got > 0 ? static_cast<size_t>(got) : 0));
    const std::string statusText = code ? std::to_string(*code) : "-";
    const std::string exitText = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status))
                                                   : "signal " + std::to_string(WTERMSIG(status));
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string logName = job.name + ".log";
    Job& entry = m_jobs[job.name];

    switch (exitCode) {
    case 0: // stored: the job file is gone, and so goes the log
        ::unlink(logName.c_str());
        entry.outcome = Outcome::Stored;
        entry.not200 = !code || *code != 200;
        Record(job.name, exitText, statusText, "stored");
        return;
    case 2: // the network or the server failed: run again next pass
        entry.outcome = Outcome::Retry;
        Record(job.name, exitText, statusText, "retry");
        return;
    case 4: // another run owns the job; nothing was done
        ::unlink(logName.c_str());
        entry.outcome = Outcome::Skipped;
        Record(job.name, exitText, statusText, "skipped");
        return;
    default: // refused, a local failure, or anything unknown: needs a person
        if (Hold(job.name)) {
            entry.outcome = Outcome::Held;
            Record(job.name, exitText, statusText, "held");
        } else {
            // Gone under us: another run stored it.
            ::unlink(logName.c_str());
            entry.outcome = Outcome::Skipped;
            Record(job.name, exitText, statusText, "gone");
        }
        return;
    }
}

bool CSpoolRunner::Hold(const std::string& name)
{
    if (::mkdir("held", 0777) != 0 && errno != EEXIST) {
        Say(std::string("cannot create folder 'held': ") + std::strerror(errno));
        m_setAside.insert(name);
        return true;
    }
    for (unsigned attempt = 0; attempt < kMostHeldCopies; ++attempt) {
        const std::string target = HeldName(name, attempt);
        int moved = ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: look first, then move.
            if (::access(target.c_str(), F_OK) == 0)
                continue;
            moved = ::rename(name.c_str(), target.c_str());
        }
        if (moved == 0) {
            ::rename((name + ".log").c_str(), (target + ".log").c_str());
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (errno == ENOENT && ::access(name.c_str(), F_OK) != 0)
            return false;
        Say("cannot move '" + EscapeName(name) + "' to '" + EscapeName(target) + "': " + std::strerror(errno));
        break;
    }
    // Not moved: leave it where it is, but never run it again in this run.
    m_setAside.insert(name);
    return true;
}

bool CSpoolRunner::Pause(long ms, unsigned nextPass)
{
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += ms / 1000;
    end.tv_nsec += (ms % 1000) * 1000000;
    if (end.tv_nsec >= 1000000000) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000;
    }
    while (true) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (static_cast<long long>(end.tv_sec) - now.tv_sec) * 1000000000LL + end.tv_nsec - now.tv_nsec;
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
            m_stopSignal = signal;
            return false;
        }
    }
}

void CSpoolRunner::Record(
    const std::string& name, const std::string& exitText, const std::string& status, const char* outcome)
{
    // One write per line: O_APPEND keeps lines whole even beside another writer.
    const std::string line = TimeStamp(std::time(nullptr)) + "\t" + EscapeName(name) + "\t" + exitText + "\t"
        + status + "\t" + outcome + "\n";
    if (::write(m_logFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) && !m_broken) {
        Say(std::string("cannot write zarn-spool.log: ") + std::strerror(errno));
        m_broken = true;
    }
}

void CSpoolRunner::Draw(const std::string& head)
{
    if (m_line.Enabled())
        m_line.Show(head + "; " + Counts(false));
}

unsigned CSpoolRunner::Count(Outcome outcome) const
{
    return static_cast<unsigned>(std::count_if(
        m_jobs.begin(), m_jobs.end(), [&](const auto& entry) { return entry.second.outcome == outcome; }));
}

std::string CSpoolRunner::Counts(bool final) const
{
    // While a pass runs, its jobs not yet run are not "to retry"; at the end
    // they are: they are left for the next run.
    const unsigned toRetry = Count(Outcome::Retry) + (final ? Count(Outcome::NotRun) : 0);
    return "stored " + std::to_string(Count(Outcome::Stored)) + ", to retry " + std::to_string(toRetry) + ", held "
        + std::to_string(Count(Outcome::Held));
}

int CSpoolRunner::Summary()
{
    m_line.Clear();
    const auto not200 = std::count_if(m_jobs.begin(), m_jobs.end(),
        [](const auto& entry) { return entry.second.outcome == Outcome::Stored && entry.second.not200; });
    std::string text = Counts(true) + " (not 200: " + std::to_string(not200)
        + ", skipped: " + std::to_string(Count(Outcome::Skipped)) + ")";
    if (m_stopSignal != 0)
        text = "stopped by " + std::string(m_stopSignal == SIGINT ? "SIGINT" : "SIGTERM") + "; " + text;
    text += "\n";
    if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
        // nowhere left to say it
    }
    if (m_broken)
        return SPOOL_NOT_RUN;
    if (Count(Outcome::Held) > 0)
        return SPOOL_SOME_HELD;
    if (Count(Outcome::Retry) + Count(Outcome::NotRun) > 0)
        return SPOOL_SOME_TO_RETRY;
    return SPOOL_ALL_STORED;
}
