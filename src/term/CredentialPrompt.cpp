#include "term/CredentialPrompt.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "compat/InetError.h"
#include "util/Secret.h"
#include "util/ShownText.h"

namespace zarn {

namespace {

constexpr std::size_t kMaxLine = 256;
constexpr std::size_t kMaxShown = 200;

// Signals that must not leave the terminal without echo. SIGINT, SIGQUIT and
// SIGTSTP cancel the prompt; SIGTERM and SIGHUP are raised again afterwards
// so that the process still ends the way the sender asked.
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

void WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere to show the prompt; reading still decides
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

enum class LineResult { Line, End, TooLong, Interrupted };

// One byte at a time so that nothing after the line is consumed. Signals are
// blocked outside ppoll, so an interrupt cannot slip in between the check of
// the flag and the wait.
LineResult ReadLine(int fd, const sigset_t& waitMask, char* buf, std::size_t& len)
{
    len = 0;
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
            return LineResult::Line;
        }
        if (len >= kMaxLine)
            return LineResult::TooLong;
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
        for (std::size_t i = 0; i < kSignalCount; ++i)
            sigaction(kSignals[i], &sa, &m_oldActions[i]);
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
            sigaction(kSignals[i], &m_oldActions[i], nullptr);
        return g_signal;
    }

    const sigset_t& WaitMask() const { return m_waitMask; }

private:
    sigset_t m_oldMask;
    sigset_t m_waitMask;
    struct sigaction m_oldActions[kSignalCount];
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

DWORD AskUserAndPassword(int inFd, int outFd, const sigset_t& waitMask, Credentials& creds)
{
    char buf[kMaxLine];
    std::size_t len = 0;
    WriteAll(outFd, "User name: ");
    if (ReadLine(inFd, waitMask, buf, len) != LineResult::Line || len == 0)
        return ERROR_CANCELLED;
    std::string user(buf, len);

    LineResult got;
    {
        EchoOff quiet(inFd);
        WriteAll(outFd, "Password: ");
        got = ReadLine(inFd, waitMask, buf, len);
        quiet.Restore();
    }
    WriteAll(outFd, "\n"); // the Enter that was not echoed
    if (got != LineResult::Line) {
        explicit_bzero(buf, sizeof buf);
        WipeString(user);
        return ERROR_CANCELLED;
    }
    creds.user = std::move(user);
    creds.password.assign(buf, len);
    explicit_bzero(buf, sizeof buf);
    return ERROR_INTERNET_FORCE_RETRY;
}

} // namespace

DWORD PromptForCredentialsOn(int inFd, int outFd, const PromptRequest& request, Credentials& creds)
{
    creds.Wipe();
    // The server chose these texts: keep its control sequences off the terminal.
    const std::string server = ShownText(request.server, kMaxShown);
    if (!request.supported) {
        WriteAll(outFd,
            "The server " + server + " asked for an authentication scheme that zarn does not support.\n");
        return ERROR_CANCELLED;
    }
    std::string header = "Authentication required by " + server;
    if (!request.realm.empty())
        header += ", realm \"" + ShownText(request.realm, kMaxShown) + "\"";
    header += "\n";
    WriteAll(outFd, header);

    SignalGuard signals;
    DWORD result = AskUserAndPassword(inFd, outFd, signals.WaitMask(), creds);
    const int signo = signals.Release();
    if (signo != 0) {
        creds.Wipe();
        result = ERROR_CANCELLED;
        if (signo == SIGTERM || signo == SIGHUP)
            raise(signo); // the terminal is back; now end as asked
    }
    return result;
}

DWORD PromptForCredentials(const PromptRequest& request, Credentials& creds)
{
    creds.Wipe();
    // No controlling terminal (cron, CI): cancel quietly, as nobody can answer.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return ERROR_CANCELLED;
    DWORD result = PromptForCredentialsOn(fd, fd, request, creds);
    close(fd);
    return result;
}

} // namespace zarn
