// What becomes of a job once zarn has exited: sorted by its exit status and
// the HTTP status it printed.
#include "Runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "Text.h"
#include "util/ShownText.h"

using zarn::ShownText;

namespace {

// Enough for the banner, the URL, the output path and the status line.
constexpr size_t kConsoleRead = 4096;
constexpr unsigned kMostHeldCopies = 1000;

} // namespace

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
    const std::string& name = job.name;
    const std::string logName = name + ".log";
    // Run under a private name: zarn removed that name when it was done.
    bool zarnRemoved = false;
    if (!job.runName.empty()) {
        struct stat info {};
        zarnRemoved = ::lstat(job.runName.c_str(), &info) != 0 && errno == ENOENT;
        ::unlink(job.runName.c_str());
    }

    if (exitCode == 0) {
        Record(name, exitText, statusText, FinishStored(job, code, zarnRemoved));
        return;
    }
    if (exitCode == 4) { // another run owns the job; nothing was done
        ::unlink(logName.c_str());
        Set(name, Outcome::Skipped);
        Record(name, exitText, statusText, "skipped");
        return;
    }
    // Whatever moves now must be the file that ran: a producer may have put
    // a new job under the name meanwhile, and that one has not run.
    const JobPlace place = Settle(job, zarnRemoved);
    if (place != JobPlace::Same) {
        ::unlink(logName.c_str());
        if (place == JobPlace::Gone && job.endedBy != nullptr) {
            // Stored just before the end came: the job file is the receipt.
            Set(name, Outcome::Stored, code && *code == 200 ? Reason::Exit : Reason::Not200);
            Record(name, exitText, statusText, "stored");
        } else {
            Set(name, Outcome::Skipped);
            Record(name, exitText, statusText, place == JobPlace::Gone ? "gone" : "replaced");
        }
        return;
    }
    if (job.endedBy != nullptr && exitCode != 1 && exitCode != 3) {
        // Ended by the runner: not the job's fault; it runs again.
        Set(name, Outcome::Retry, Reason::Ended);
        Record(name, exitText, statusText, job.endedBy);
    } else if (exitCode == 2) { // the network or the server failed: run again next pass
        Set(name, Outcome::Retry);
        Record(name, exitText, statusText, "retry");
    } else { // refused, a local failure, or anything unknown: needs a person
        Hold(name, job.kept, false);
        Set(name, Outcome::Held);
        Record(name, exitText, statusText, "held");
    }
}

JobPlace CSpoolRunner::Settle(const Running& job, bool zarnRemoved)
{
    const JobPlace place = LocateJob(job.name, job.kept);
    if (!zarnRemoved || place != JobPlace::Same)
        return place;
    if (::unlink(job.name.c_str()) != 0 && errno != ENOENT) {
        Say("cannot remove job '" + ShownText(job.name) + "': " + std::strerror(errno));
        return JobPlace::Same;
    }
    return JobPlace::Gone;
}

const char* CSpoolRunner::FinishStored(Running& job, std::optional<int> code, bool zarnRemoved)
{
    // zarn ends every job with an HTTP status by exit 0 and deletes its job
    // file; the runner decides by the status whether the job is done.
    const std::string& name = job.name;
    const std::string logName = name + ".log";
    const bool retry = code && m_options.retryStatuses.count(*code) != 0;
    const bool hold = code && m_options.holdStatuses.count(*code) != 0;
    if (zarnRemoved && (retry || hold) && LocateJob(name, job.kept) == JobPlace::Same) {
        // The file that ran is still under its name: it stays, or moves.
        if (retry) {
            Set(name, Outcome::Retry, Reason::Status);
            return "retry";
        }
        Hold(name, job.kept, false); // not moved: it is set aside and said
        Set(name, Outcome::Held, Reason::Status);
        return "held";
    }
    if (!retry && !hold && Settle(job, zarnRemoved) == JobPlace::Same)
        m_setAside.insert(name); // stored, but its file stays: said, and not run again now
    if (retry) {
        // Back under its name, never over a new job a producer put there.
        const int error = WriteBackJob(job.kept, name);
        if (error == 0) {
            Set(name, Outcome::Retry, Reason::Status);
            return "retry";
        }
        ::unlink(logName.c_str());
        if (error == EEXIST) {
            Set(name, Outcome::Skipped);
            return "replaced";
        }
        return Lost(name, error);
    }
    if (hold) {
        if (LocateJob(name, job.kept) != JobPlace::Gone) {
            // zarn left a new job a producer put under the name: it stands.
            ::unlink(logName.c_str());
            Set(name, Outcome::Skipped);
            return "replaced";
        }
        const int error = Hold(name, job.kept, true);
        if (error == 0) {
            Set(name, Outcome::Held, Reason::Status);
            return "held";
        }
        ::unlink(logName.c_str());
        return Lost(name, error);
    }
    ::unlink(logName.c_str()); // stored: the job file is gone, and so goes the log
    Set(name, Outcome::Stored, code && *code == 200 ? Reason::Exit : Reason::Not200);
    return "stored";
}

const char* CSpoolRunner::Lost(const std::string& name, int error)
{
    // Deleted by zarn and not written again: say so, and stop the run, as
    // whatever keeps the spool from being written stops every job after it.
    Say("cannot write job '" + ShownText(name) + "' back: " + std::strerror(error) + "; it is lost");
    Set(name, Outcome::Skipped);
    m_broken = true;
    return "lost";
}

int CSpoolRunner::Hold(const std::string& name, const KeptJob& kept, bool writeBack)
{
    if (::mkdir("held", 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        Say(std::string("cannot create folder 'held': ") + std::strerror(error));
        m_setAside.insert(name);
        return error;
    }
    int error = 0;
    for (unsigned attempt = 0; attempt < kMostHeldCopies; ++attempt) {
        const std::string target = HeldName(name, attempt);
        error = writeBack ? WriteBackJob(kept, target) : MoveNoReplace(name, target);
        if (error == EEXIST)
            continue;
        if (error == 0) {
            MoveNoReplace(name + ".log", target + ".log");
            return 0;
        }
        Say("cannot move '" + ShownText(name) + "' to '" + ShownText(target) + "': " + std::strerror(error));
        break;
    }
    // Not moved: leave it where it is, but never run it again in this run.
    m_setAside.insert(name);
    return error != 0 ? error : EEXIST;
}

void CSpoolRunner::Record(
    const std::string& name, const std::string& exitText, const std::string& status, const char* outcome)
{
    // One write per line: O_APPEND keeps lines whole even beside another writer.
    const std::string line = TimeStamp(std::time(nullptr)) + "\t" + ShownText(name) + "\t" + exitText + "\t"
        + status + "\t" + outcome + "\n";
    if (::write(m_logFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) && !m_broken) {
        Say(std::string("cannot write zarn-spool.log: ") + std::strerror(errno));
        m_broken = true;
    }
}

void CSpoolRunner::Set(const std::string& name, Outcome outcome, Reason reason)
{
    m_jobs[name] = Job{outcome, reason};
}

unsigned CSpoolRunner::Count(Outcome outcome) const
{
    return static_cast<unsigned>(std::count_if(
        m_jobs.begin(), m_jobs.end(), [&](const auto& entry) { return entry.second.outcome == outcome; }));
}

unsigned CSpoolRunner::Count(Outcome outcome, Reason reason) const
{
    return static_cast<unsigned>(std::count_if(m_jobs.begin(), m_jobs.end(), [&](const auto& entry) {
        return entry.second.outcome == outcome && entry.second.reason == reason;
    }));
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
    // Nothing to do is no news: cron mails only when there is some.
    if (m_jobs.empty() && m_stopSignal == 0 && !m_broken)
        return SPOOL_ALL_STORED;
    // The counts by cause show only when there are any: most runs have none.
    std::string text = Counts(true) + " (not 200: " + std::to_string(Count(Outcome::Stored, Reason::Not200));
    const std::pair<const char*, unsigned> causes[] = {
        {"retry by status", Count(Outcome::Retry, Reason::Status)},
        {"held by status", Count(Outcome::Held, Reason::Status)},
        {"ended", Count(Outcome::Retry, Reason::Ended)},
    };
    for (const auto& [cause, count] : causes)
        if (count != 0)
            text += ", " + std::string(cause) + ": " + std::to_string(count);
    text += ", skipped: " + std::to_string(Count(Outcome::Skipped)) + ")";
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
