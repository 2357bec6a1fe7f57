#include "term/CredentialPrompt.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "term/TerminalLock.h"
#include "util/AsciiText.h"
#include "util/Descriptor.h"
#include "compat/InetError.h"
#include "util/Outcomes.h"
#include "util/Secret.h"
#include "util/ShownText.h"

namespace zarn {

namespace {

// Longest user name or password taken: room for pasted tokens (JWTs, API
// keys), yet below the 4095 bytes a terminal keeps of one line, so that a line
// the terminal has cut is refused rather than sent cut.
constexpr std::size_t kMaxLine = 4000;
constexpr std::size_t kMaxShown = 200;

// Signals that must not leave the terminal without echo. SIGTSTP cancels the
// prompt; the others are raised again once the terminal is restored, so that
// the process ends the way the sender asked and a shell loop or xargs that
// sees a run killed by SIGINT stops too.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Shared with the handler; only touched while our handlers are installed.
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_echoOff = 0;
int g_ttyFd = -1;
termios g_savedTermios;

extern "C" void OnPromptSignal(int signo)
{
    const int savedErrno = errno;
    g_signal = signo;
    if (g_echoOff) {
        tcsetattr(g_ttyFd, TCSANOW, &g_savedTermios);
        g_echoOff = 0;
    }
    errno = savedErrno;
}

enum class LineResult { Line, End, TooLong, Interrupted };

// One byte at a time so that nothing after the line is consumed. An
// over-long line is read to its end and dropped, so that its tail is not
// left for the shell. Signals are blocked outside ppoll, so an interrupt
// cannot slip in between the check of the flag and the wait.
LineResult ReadLine(int fd, const sigset_t& waitMask, char (&buf)[kMaxLine + 1], std::size_t& len)
{
    len = 0;
    bool tooLong = false;
    for (;;) {
        if (g_signal != 0)
            return LineResult::Interrupted;
        pollfd pfd{fd, POLLIN, 0};
        int ready = ppoll(&pfd, 1, nullptr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return LineResult::End;
        }
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return LineResult::End;
        if (c == '\n') {
            if (len > 0 && buf[len - 1] == '\r')
                --len;
            return tooLong || len > kMaxLine ? LineResult::TooLong : LineResult::Line;
        }
        // One byte over the limit is kept for a CR that may end the line.
        if (len > kMaxLine)
            tooLong = true;
        else
            buf[len++] = c;
    }
}

// Holds our handlers and the blocked mask for the length of the prompt.
class SignalGuard {
public:
    SignalGuard()
    {
        g_signal = 0;
        sigset_t block;
        sigemptyset(&block);
        for (int sig : kSignals)
            sigaddset(&block, sig);
        pthread_sigmask(SIG_BLOCK, &block, &m_oldMask);
        m_waitMask = m_oldMask;
        for (int sig : kSignals)
            sigdelset(&m_waitMask, sig);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnPromptSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : kSignals)
            sigaddset(&sa.sa_mask, sig);
        sa.sa_flags = 0; // no SA_RESTART: a wait must end on the signal
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            // A signal ignored on entry (a background job of a script, nohup)
            // stays ignored.
            sigaction(kSignals[i], nullptr, &m_oldActions[i]);
            m_caught[i] = m_oldActions[i].sa_handler != SIG_IGN;
            if (m_caught[i])
                sigaction(kSignals[i], &sa, nullptr);
        }
    }

    ~SignalGuard() { Release(); }

    // Lets pending signals reach our handler, then gives back the old
    // dispositions. Returns the signal seen during the prompt, 0 if none.
    int Release()
    {
        if (m_released)
            return g_signal;
        m_released = true;
        pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
        for (std::size_t i = 0; i < kSignalCount; ++i)
            if (m_caught[i])
                sigaction(kSignals[i], &m_oldActions[i], nullptr);
        return g_signal;
    }

    const sigset_t& WaitMask() const { return m_waitMask; }

private:
    sigset_t m_oldMask;
    sigset_t m_waitMask;
    struct sigaction m_oldActions[kSignalCount];
    bool m_caught[kSignalCount] = {};
    bool m_released = false;
};

class EchoOff {
public:
    explicit EchoOff(int fd)
        : m_fd(fd)
    {
        if (tcgetattr(fd, &g_savedTermios) != 0)
            return; // not a terminal: nothing to hide the password from
        g_ttyFd = fd;
        termios quiet = g_savedTermios;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        // TCSANOW, not TCSAFLUSH: a password typed ahead must survive.
        if (tcsetattr(fd, TCSANOW, &quiet) == 0) {
            g_echoOff = 1;
            m_active = true;
        }
    }

    ~EchoOff() { Restore(); }

    void Restore()
    {
        if (!m_active)
            return;
        m_active = false;
        if (g_echoOff) {
            tcsetattr(m_fd, TCSANOW, &g_savedTermios);
            g_echoOff = 0;
        }
    }

private:
    int m_fd;
    bool m_active = false;
};

bool EndsTheProcess(int signo)
{
    return signo != 0 && signo != SIGTSTP;
}

// One line into line; false when it is not a usable answer.
bool ReadAnswer(int fd, const sigset_t& waitMask, char (&buf)[kMaxLine + 1], std::string& line)
{
    std::size_t len = 0;
    // A control byte cannot go into an Authorization line (RFC 7617 forbids
    // them in Basic, and a Digest user name with one is not sent at all), so
    // the answer is refused rather than changed.
    const bool usable
        = ReadLine(fd, waitMask, buf, len) == LineResult::Line && !HasControl(std::string_view(buf, len));
    if (usable)
        line.assign(buf, len);
    explicit_bzero(buf, sizeof buf);
    return usable;
}

DWORD AskUserAndPassword(int inFd, int outFd, const sigset_t& waitMask, Credentials& creds)
{
    char buf[kMaxLine + 1];
    // Typed or pasted before the prompt was there (a password shown by the
    // terminal, echo being on): not an answer to it.
    tcflush(inFd, TCIFLUSH);
    // A prompt with nowhere to show leaves the answer to the reading.
    WriteAll(outFd, "User name: ");
    if (!ReadAnswer(inFd, waitMask, buf, creds.user) || creds.user.empty()) {
        creds.Wipe();
        return ERROR_CANCELLED;
    }

    bool answered;
    {
        EchoOff quiet(inFd);
        WriteAll(outFd, "Password: ");
        answered = ReadAnswer(inFd, waitMask, buf, creds.password);
        quiet.Restore();
    }
    if (!EndsTheProcess(g_signal))
        WriteAll(outFd, "\n"); // the Enter that was not echoed
    if (!answered) {
        creds.Wipe();
        return ERROR_CANCELLED;
    }
    return ERROR_INTERNET_FORCE_RETRY;
}

} // namespace

DWORD PromptForCredentialsOn(int inFd, int outFd, const PromptRequest& request, Credentials& creds)
{
    creds.Wipe();
    // The server chose these texts: keep its control sequences off the terminal.
    const std::string server = ShownText(request.server, kMaxShown);
    std::string header = "Authentication required by " + server;
    if (!request.realm.empty())
        header += ", realm \"" + ShownText(request.realm, kMaxShown) + "\"";
    header += "\n";
    if (!request.supported)
        header = "The server " + server + " asked for an authentication scheme that zarn does not support.\n";

    SignalGuard signals;
    TerminalLock turn(inFd);
    DWORD result = ERROR_CANCELLED;
    switch (turn.Acquire(signals.WaitMask(), g_signal)) {
    case TerminalLock::Result::Held:
        WriteAll(outFd, header);
        if (request.supported)
            result = AskUserAndPassword(inFd, outFd, signals.WaitMask(), creds);
        break;
    case TerminalLock::Result::Unavailable:
        // Without the turn another run's prompt could take the answer.
        std::fputs(OutcomeText(Outcome::PromptNotAsked, {turn.Problem()}).c_str(), stderr);
        break;
    case TerminalLock::Result::Interrupted:
        break;
    }
    const int signo = signals.Release();
    if (signo != 0) {
        creds.Wipe();
        result = ERROR_CANCELLED;
        if (EndsTheProcess(signo)) {
            // The terminal is back as it was; nothing more is written.
            signal(signo, SIG_DFL);
            raise(signo);
        }
    }
    return result;
}

DWORD PromptForCredentials(const PromptRequest& request, Credentials& creds, bool* noTerminal)
{
    creds.Wipe();
    // No controlling terminal (cron, CI): cancel, as nobody can answer.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (noTerminal)
        *noTerminal = fd < 0;
    if (fd < 0)
        return ERROR_CANCELLED;
    DWORD result = PromptForCredentialsOn(fd, fd, request, creds);
    close(fd);
    return result;
}

} // namespace zarn
