#pragma once

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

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
    struct Job {
        Outcome outcome = Outcome::NotRun;
        bool not200 = false;
    };
    struct Running {
        pid_t pid;
        std::string name;
        int log;
    };

    std::vector<std::string> Scan() const;
    void RunPass(const std::vector<std::string>& names);
    bool StopAsked();
    bool Start(const std::string& name);
    void WaitForEvent();
    void Finish(Running& job, int status);
    // Moves the job and its log to held/; false when the job file is gone.
    bool Hold(const std::string& name);
    bool Pause(long ms, unsigned nextPass);
    void Record(const std::string& name, const std::string& exitText, const std::string& status,
        const char* outcome);
    void Draw(const std::string& head);
    std::string Counts(bool final) const;
    unsigned Count(Outcome outcome) const;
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
    CStatusLine m_line;
};
