#pragma once

#include <csignal>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "JobFile.h"
#include "Options.h"
#include "StatusLine.h"

// Exit statuses of zarn-spool.
enum SpoolExit : int {
    SPOOL_ALL_STORED = 0,
    SPOOL_SOME_HELD = 1,
    SPOOL_SOME_TO_RETRY = 2,
    SPOOL_NOT_RUN = 3,
    SPOOL_BUSY = 4,
};

// Runs the jobs of the spool that is the working folder, pass after pass.
class CSpoolRunner {
public:
    // waitFor holds SIGCHLD and the stop signals, all blocked by the caller.
    CSpoolRunner(const SpoolOptions& options, std::string zarn, int logFd, int devNull, const sigset_t& waitFor);
    int Run();

private:
    enum class Outcome { NotRun, Stored, Retry, Held, Skipped };
    // Why a job came to its outcome, where the summary counts it apart.
    enum class Reason { Exit, Not200, Status, Ended };
    struct Job {
        Outcome outcome = Outcome::NotRun;
        Reason reason = Reason::Exit;
    };
    struct Running {
        pid_t pid;
        std::string name;
        int log;
        KeptJob kept;
        long long deadlineNs; // when it is ended (or killed, once ended); 0: never
        const char* endedBy;  // why the runner ended it, or nullptr
        std::string runName;  // the private name zarn ran it under, or empty: its own
    };

    std::vector<std::string> Scan() const;
    void RunPass(const std::vector<std::string>& names);
    bool StopAsked();
    void TakeSignal(int signal);
    bool Start(const std::string& name);
    void WaitForEvent();
    // Ends the job with SIGTERM, then SIGKILL after a grace.
    void End(Running& job, const char* why, long long nowNs);
    void EndOverdue();
    void Finish(Running& job, int status);
    // Sorts a job zarn ended with exit 0 by its HTTP status; the outcome.
    const char* FinishStored(Running& job, std::optional<int> code, bool zarnRemoved);
    // A job zarn ran under a private name and removed there is done: its own
    // name goes too, while it still names that file. Where the name is now.
    JobPlace Settle(const Running& job, bool zarnRemoved);
    void PrepareRunFolder();
    const char* Lost(const std::string& name, int error);
    // Puts a job in held/ with its log, by moving the file that ran or by
    // writing back its text: 0, or the errno value of what failed (then a
    // job file still there is set aside for the rest of the run).
    int Hold(const std::string& name, const KeptJob& kept, bool writeBack);
    bool Pause(long ms, unsigned nextPass);
    void Record(const std::string& name, const std::string& exitText, const std::string& status,
        const char* outcome);
    void Set(const std::string& name, Outcome outcome, Reason reason = Reason::Exit);
    void Draw(const std::string& head);
    std::string Counts(bool final) const;
    unsigned Count(Outcome outcome) const;
    unsigned Count(Outcome outcome, Reason reason) const;
    int Summary();

    SpoolOptions m_options;
    std::string m_zarn;
    int m_logFd;
    int m_devNull;
    sigset_t m_waitFor;
    std::map<std::string, Job> m_jobs;
    std::set<std::string> m_setAside; // held, but could not be moved out of the way
    std::vector<Running> m_running;
    unsigned m_pass = 0;
    size_t m_passTotal = 0;
    size_t m_passDone = 0;
    int m_stopSignal = 0;
    bool m_broken = false;
    bool m_runFolder = false; // jobs run under private names in it
    CStatusLine m_line;
};
