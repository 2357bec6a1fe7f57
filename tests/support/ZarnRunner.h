#pragma once
// Runs the built zarn binary as a user would: its own process, standard output
// and standard error captured apart, a clean environment, no controlling
// terminal unless a test asks for a pseudo-terminal to answer the credential
// prompt on. Every wait is bounded; a run that overstays is killed.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::test {

// A fresh folder below the system's temporary folder, removed with all it
// holds; immutable flags set by a test are cleared first.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void WriteBytes(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes; nullopt when it does not exist or cannot be read.
std::optional<std::string> ReadBytes(const std::filesystem::path& path);

// "URL CR LF output CR LF", the job file a caller writes.
std::string JobText(std::string_view url, std::string_view outputPath);

// Sets or clears the immutable attribute (chattr). False when the file
// system or the tool does not support it.
bool SetImmutable(const std::filesystem::path& path, bool on);

// The binary under test. Defined by the test target that runs zarn, from the
// ZARN_BINARY definition that only that target has.
std::string_view ZarnBinary();
// The same program built with one-second network waits, for stall cases.
std::string_view ShortTimeoutsBinary();
// The library that puts faults into a run when preloaded (support/preload/faults.cpp).
std::string_view FaultsLibrary();
// "peak_rss REPORT PROGRAM ARGS...": runs the program and writes its own peak RSS in KiB to REPORT.
std::string_view PeakRssBinary();

struct RunOptions {
    // Added to a clean environment that holds only PATH, and HOME set to a
    // folder that does not exist unless given here.
    std::vector<std::pair<std::string, std::string>> env;
    // A pseudo-terminal as the controlling terminal; else none at all.
    bool terminal = false;
    // With terminal: the pseudo-terminal is standard error too, and what is
    // written there shows in RunResult::terminal instead of err.
    bool terminalAsStderr = false;
    // Empty: the runner's own working directory.
    std::filesystem::path workingDir;
    // Address space limit in bytes (RLIMIT_AS); 0 leaves the runner's own.
    unsigned long long addressSpaceLimit = 0;
    // Descriptor limit (RLIMIT_NOFILE); 0 leaves the runner's own.
    unsigned descriptorLimit = 0;
    std::chrono::milliseconds limit = std::chrono::seconds(30);
    // Empty: ZarnBinary().
    std::string binary;
    // Run as the user nobody when the tests run as root, so that permission
    // bits hold for zarn as they do for any user; otherwise as the runner's own.
    bool unprivileged = false;
};

// Whether RunOptions::unprivileged can be honoured: not root, or root with a
// user nobody to become.
bool UnprivilegedRunsPossible();

struct RunResult {
    int exitCode = -1; // -1 when the process did not exit by itself
    int signal = 0;    // the signal that ended it, if one did
    bool timedOut = false;
    std::string out;
    std::string err;
    std::string terminal;            // all the pseudo-terminal showed, echo included
    bool terminalEchoAtExit = false; // the terminal echoed typing when zarn ended
    std::string terminalUnread;      // typed but still unread when zarn ended: what a shell would get
};

// One running zarn. Output is read as it comes, so a chatty child never
// blocks on a full pipe while the test waits for something else.
class ZarnProcess {
public:
    // args follow the program name.
    ZarnProcess(const std::vector<std::string>& args, const RunOptions& options = {});
    ~ZarnProcess(); // kills the process group if still running
    ZarnProcess(const ZarnProcess&) = delete;
    ZarnProcess& operator=(const ZarnProcess&) = delete;

    // Waits until the text has appeared on the terminal after the point
    // reached by the previous successful wait; false on exit or timeout.
    bool WaitForTerminal(std::string_view text, std::chrono::milliseconds within = std::chrono::seconds(10));
    // The same for standard output (searched from its start).
    bool WaitForOut(std::string_view text, std::chrono::milliseconds within = std::chrono::seconds(10));
    // All the terminal has shown so far.
    const std::string& TerminalSoFar() const { return m_result.terminal; }
    // Writes keystrokes to the terminal.
    void Type(std::string_view keys);
    // The terminal's end-of-file key (Ctrl-D) at the start of a line.
    void TypeEndOfFile() { Type("\x04"); }
    // Sends signo to zarn alone, as kill(1) or timeout(1) would.
    void Signal(int signo);

    // Waits for the exit (bounded by the run's limit) and gives everything.
    RunResult Finish();

private:
    enum class Stream { Out, Err, Terminal };
    // Reads what is ready for up to waitMs; reaps the child when it ends.
    void Pump(int waitMs);
    bool WaitFor(Stream stream, std::string_view text, std::chrono::milliseconds within);
    bool Done() const;
    void RecordTerminalState();
    void Kill();

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    int m_ptyFd = -1; // master
    int m_ptySlave = -1;
    bool m_exited = false;
    size_t m_terminalMark = 0;
    std::chrono::steady_clock::time_point m_deadline;
    RunResult m_result;
};

// Starts zarn with args and waits for it.
RunResult RunZarn(const std::vector<std::string>& args, const RunOptions& options = {});

} // namespace zarn::test
