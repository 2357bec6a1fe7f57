#include "term/CredentialPrompt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "compat/InetError.h"
#include "term/TerminalLock.h"
#include "support/WaitChild.h"

namespace {

using zarn::Credentials;
using zarn::PromptRequest;

// Generous bound so that a broken prompt fails the test instead of hanging it.
constexpr int kWaitMs = 10000;

struct Pty {
    int master = -1;
    int slave = -1;
    Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty()
    {
        close(master);
        close(slave);
    }
    void Type(const std::string& text) const
    {
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    bool EchoOn() const
    {
        termios t{};
        return tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
};

// Appends what fd delivers to out until it holds needle or nothing comes for
// waitMs; an empty needle just drains.
bool ReadUntil(int fd, const std::string& needle, std::string& out, int waitMs = kWaitMs)
{
    while (needle.empty() || out.find(needle) == std::string::npos) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, waitMs) <= 0)
            return needle.empty();
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return needle.empty();
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

std::string Drain(int fd)
{
    std::string out;
    ReadUntil(fd, "", out, 200);
    return out;
}

// Runs the prompt on the pty and types keys once it asks for the user name,
// as a user at the keyboard would. A prompt still waiting after the bound
// gets end of input, so that it fails the test instead of hanging it. shown
// gets all the terminal showed.
DWORD PromptOnPty(const Pty& pty, const PromptRequest& req, Credentials& creds, const std::string& keys,
    bool& finished, std::string& shown)
{
    std::promise<DWORD> done;
    std::future<DWORD> result = done.get_future();
    std::thread prompt(
        [&] { done.set_value(zarn::PromptForCredentialsOn(pty.slave, pty.slave, req, creds)); });
    if (ReadUntil(pty.master, "User name: ", shown))
        pty.Type(keys);
    finished = result.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        pty.Type("\x04");
    prompt.join();
    shown += Drain(pty.master);
    return result.get();
}

DWORD PromptOnPty(
    const Pty& pty, const PromptRequest& req, Credentials& creds, const std::string& keys, bool& finished)
{
    std::string shown;
    return PromptOnPty(pty, req, creds, keys, finished, shown);
}

PromptRequest Request(const char* realm = "Staff only")
{
    PromptRequest r;
    r.server = "intranet.example:8080";
    r.realm = realm;
    return r;
}

TEST(PromptForCredentialsOn, OneTypingAnswersBothPromptsAndNothingMoreIsRead)
{
    Pty pty;
    Credentials creds;
    bool finished = false;
    std::string shown;
    EXPECT_EQ(PromptOnPty(pty, Request(), creds, "alice\nsecret\nnext line\n", finished, shown),
        ERROR_INTERNET_FORCE_RETRY);
    ASSERT_TRUE(finished) << "the password typed ahead of its prompt was lost";
    EXPECT_EQ(creds.user, "alice");
    EXPECT_EQ(creds.password, "secret");
    EXPECT_TRUE(pty.EchoOn());

    EXPECT_NE(shown.find("intranet.example:8080"), std::string::npos) << shown;
    EXPECT_NE(shown.find("realm \"Staff only\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("User name: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;

    std::string rest;
    EXPECT_TRUE(ReadUntil(pty.slave, "next line\n", rest));
}

// Text typed or pasted before the prompt was there (echoed, as echo was
// still on) is no answer to it: only what is typed at the prompt counts.
TEST(PromptForCredentialsOn, TextTypedBeforeThePromptIsDiscarded)
{
    Pty pty;
    pty.Type("pasted-password\nmore\n");
    Credentials creds;
    bool finished = false;
    EXPECT_EQ(PromptOnPty(pty, Request(), creds, "alice\nsecret\n", finished), ERROR_INTERNET_FORCE_RETRY);
    EXPECT_TRUE(finished);
    EXPECT_EQ(creds.user, "alice");
    EXPECT_EQ(creds.password, "secret");
    std::string rest;
    ReadUntil(pty.slave, "", rest, 200);
    EXPECT_EQ(rest, "");
}

TEST(PromptForCredentialsOn, PasswordIsNotEchoedButUserNameIs)
{
    Pty pty;
    Credentials creds;
    DWORD result = 0;
    std::thread prompt(
        [&] { result = zarn::PromptForCredentialsOn(pty.slave, pty.slave, Request(""), creds); });
    std::string shown;
    bool asked = ReadUntil(pty.master, "User name: ", shown);
    if (asked)
        pty.Type("bob\n");
    asked = asked && ReadUntil(pty.master, "Password: ", shown);
    // Type the password even on failure so that the prompt thread can end.
    pty.Type(asked ? "hunter2-pw\n" : "\n\n");
    prompt.join();
    shown += Drain(pty.master);

    ASSERT_TRUE(asked) << shown;
    EXPECT_EQ(result, ERROR_INTERNET_FORCE_RETRY);
    EXPECT_EQ(creds.user, "bob");
    EXPECT_EQ(creds.password, "hunter2-pw");
    EXPECT_NE(shown.find("bob"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("realm"), std::string::npos) << shown;
    EXPECT_TRUE(pty.EchoOn());
}

TEST(PromptForCredentialsOn, CancelledAnswers)
{
    struct Case {
        const char* name;
        std::string typed;
        std::string after; // typed after the refused line; must stay for the next reader
    };
    const Case cases[] = {
        {"end of input at the user name", "\x04", ""},
        {"empty user name", "\n", "secret\n"},
        {"end of input at the password", "carol\n\x04", ""},
        {"user name over the limit", std::string(4001, 'u') + "\n", "next\n"},
        {"password over the limit", "carol\n" + std::string(4001, 'p') + "\n", "next\n"},
        {"password over the terminal's line", "carol\n" + std::string(9000, 'p') + "\n", "next\n"},
        {"control byte in the user name", "ca\x16\x01rol\n", "secret\n"},
        {"tab in the user name", "ca\x16\trol\n", "secret\n"},
        {"escape in the password", "carol\nsec\x16\x1bret\n", "next\n"},
        {"DEL in the password", "carol\nsec\x16\x7fret\n", "next\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        Credentials creds;
        creds.user = "stale";
        bool finished = false;
        EXPECT_EQ(PromptOnPty(pty, Request(), creds, c.typed + c.after, finished), ERROR_CANCELLED);
        EXPECT_TRUE(finished);
        EXPECT_EQ(creds.user, "");
        EXPECT_EQ(creds.password, "");
        EXPECT_TRUE(pty.EchoOn());
        std::string rest;
        ReadUntil(pty.slave, "", rest, 200);
        EXPECT_EQ(rest, c.after);
    }
}

TEST(PromptForCredentialsOn, LongTokenIsTakenWhole)
{
    for (const size_t length : {size_t{300}, size_t{4000}}) {
        SCOPED_TRACE(length);
        Pty pty;
        std::string token;
        for (size_t i = 0; i < length; ++i)
            token.push_back(static_cast<char>('!' + i % 94));
        Credentials creds;
        bool finished = false;
        EXPECT_EQ(PromptOnPty(pty, Request(), creds, "carol\n" + token + "\nnext\n", finished),
            ERROR_INTERNET_FORCE_RETRY);
        EXPECT_TRUE(finished);
        EXPECT_EQ(creds.user, "carol");
        EXPECT_EQ(creds.password, token);
        std::string rest;
        ReadUntil(pty.slave, "", rest, 200);
        EXPECT_EQ(rest, "next\n");
    }
}

TEST(PromptForCredentialsOn, EmptyPasswordIsAnAnswer)
{
    Pty pty;
    Credentials creds;
    bool finished = false;
    EXPECT_EQ(PromptOnPty(pty, Request(), creds, "dave\n\n", finished), ERROR_INTERNET_FORCE_RETRY);
    EXPECT_TRUE(finished);
    EXPECT_EQ(creds.user, "dave");
    EXPECT_EQ(creds.password, "");
}

TEST(PromptForCredentialsOn, UnsupportedSchemeIsSaidAndCancelled)
{
    Pty pty;
    PromptRequest req = Request();
    req.supported = false;
    Credentials creds;
    EXPECT_EQ(zarn::PromptForCredentialsOn(pty.slave, pty.slave, req, creds), ERROR_CANCELLED);
    const std::string shown = Drain(pty.master);
    EXPECT_NE(shown.find("does not support"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("User name"), std::string::npos) << shown;
}

TEST(PromptForCredentialsOn, ServerTextCannotSendTerminalControls)
{
    Pty pty;
    PromptRequest req;
    req.server = "evil\x1b[2J.example";
    req.realm = "\x1b]0;owned\x07" + std::string(5000, 'r');
    Credentials creds;
    bool finished = false;
    std::string shown;
    PromptOnPty(pty, req, creds, "\n", finished, shown);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    EXPECT_LT(shown.size(), 1000u);
}

TEST(PromptForCredentialsOn, WorksWithoutATerminal)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const std::string typed = "erin\r\npw\nrest";
    ASSERT_EQ(write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(in[1]);
    Credentials creds;
    EXPECT_EQ(zarn::PromptForCredentialsOn(in[0], out[1], Request(), creds), ERROR_INTERNET_FORCE_RETRY);
    EXPECT_EQ(creds.user, "erin");
    EXPECT_EQ(creds.password, "pw");
    char rest[16] = {};
    EXPECT_EQ(read(in[0], rest, sizeof rest), 4);
    EXPECT_STREQ(rest, "rest");
    close(out[1]);
    const std::string shown = Drain(out[0]);
    EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
    close(in[0]);
    close(out[0]);
}

int WaitChild(pid_t pid)
{
    return zarn::test::WaitChild(pid, std::chrono::milliseconds(kWaitMs));
}

TEST(PromptForCredentials, NoControllingTerminalCancelsSilently)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        Credentials creds;
        _exit(zarn::PromptForCredentials(Request(), creds) == ERROR_CANCELLED ? 0 : 1);
    }
    close(out[1]);
    const int status = WaitChild(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Drain(out[0]), "");
    close(out[0]);
}

// The child takes the pty as its controlling terminal, so that the line
// discipline turns ^C into a SIGINT for it and /dev/tty is the pty. It exits
// with kCancelled or kAnswered when the prompt returns with the terminal
// restored, or dies by a signal.
constexpr int kCancelled = 0;
constexpr int kAnswered = 20;

struct ChildSetup {
    bool interruptIgnored = false;
    // Another user than the terminal's owner, as after su: the child takes
    // on nobody's identity once the terminal is its own.
    bool otherUser = false;
    int errFd = -1; // standard error, when not the runner's
};

pid_t StartPromptOnControllingPty(const Pty& pty, ChildSetup setup = {})
{
    const passwd* nobody = setup.otherUser ? getpwnam("nobody") : nullptr;
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    close(pty.master);
    if (setsid() < 0 || ioctl(pty.slave, TIOCSCTTY, 0) != 0)
        _exit(10);
    if (setup.otherUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        _exit(14);
    if (setup.errFd >= 0)
        dup2(setup.errFd, STDERR_FILENO);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (setup.interruptIgnored)
        signal(SIGINT, SIG_IGN);
    Credentials creds;
    const DWORD result = zarn::PromptForCredentials(Request(), creds);
    termios t{};
    if (tcgetattr(pty.slave, &t) != 0 || (t.c_lflag & ECHO) == 0)
        _exit(11);
    if (result == ERROR_INTERNET_FORCE_RETRY)
        _exit(kAnswered);
    if (result != ERROR_CANCELLED)
        _exit(12);
    _exit(creds.user.empty() && creds.password.empty() ? kCancelled : 13);
}

TEST(PromptForCredentials, InterruptEndsTheProcessByTheSignalWithEchoRestored)
{
    struct Case {
        const char* name;
        bool atPassword;
        const char* key;
        int signal;
    };
    for (const Case c : {Case{"^C at the user name", false, "\x03", SIGINT},
             Case{"^C at the password", true, "\x03", SIGINT}, Case{"^\\ at the password", true, "\x1c", SIGQUIT}}) {
        SCOPED_TRACE(c.name);
        Pty pty;
        const pid_t pid = StartPromptOnControllingPty(pty);
        ASSERT_GE(pid, 0);
        std::string shown;
        bool asked = ReadUntil(pty.master, "User name: ", shown);
        if (asked && c.atPassword) {
            pty.Type("frank\n");
            asked = ReadUntil(pty.master, "Password: ", shown);
        }
        const size_t before = shown.size();
        pty.Type(c.key);
        const int status = WaitChild(pid);
        EXPECT_TRUE(asked) << shown;
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_TRUE(pty.EchoOn());
        shown += Drain(pty.master);
        if (c.atPassword) {
            EXPECT_EQ(shown.substr(before), "") << "written after the interrupt";
        }
    }
}

// A run started in the background of a script ignores ^C; so does its prompt.
TEST(PromptForCredentials, IgnoredInterruptStaysIgnored)
{
    Pty pty;
    const pid_t pid = StartPromptOnControllingPty(pty, ChildSetup{true});
    ASSERT_GE(pid, 0);
    std::string shown;
    bool asked = ReadUntil(pty.master, "User name: ", shown);
    pty.Type("\x03");
    pty.Type("henry\n");
    asked = asked && ReadUntil(pty.master, "Password: ", shown);
    pty.Type("pw\n");
    const int status = WaitChild(pid);
    EXPECT_TRUE(asked) << shown;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kAnswered);
}

bool OtherUserPossible()
{
    return geteuid() == 0 && getpwnam("nobody") != nullptr;
}

// The lock every user of the pty takes for its prompt.
std::string LockPath(const Pty& pty)
{
    struct stat st { };
    EXPECT_EQ(fstat(pty.slave, &st), 0);
    const std::string path = zarn::TerminalLockPath(major(st.st_rdev), minor(st.st_rdev));
    EXPECT_NE(path, "");
    return path;
}

// Another prompt holds the terminal: this one shows nothing until it ends,
// and ^C still ends the waiting one. So for a user who is not the
// terminal's owner (after su), who cannot open the terminal's device.
TEST(PromptForCredentials, WaitsForThePromptThatHoldsTheTerminal)
{
    for (const bool otherUser : {false, true})
        for (const bool interrupt : {false, true}) {
            SCOPED_TRACE(std::string(otherUser ? "other user, " : "owner, ")
                + (interrupt ? "interrupted while waiting" : "released"));
            if (otherUser && !OtherUserPossible()) {
                std::cout << "no run as another user: not root, or no user nobody\n";
                continue;
            }
            Pty pty;
            const int held = open(LockPath(pty).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(held, 0);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
            const pid_t pid = StartPromptOnControllingPty(pty, ChildSetup{false, otherUser});
            ASSERT_GE(pid, 0);
            std::string shown;
            EXPECT_FALSE(ReadUntil(pty.master, "User name: ", shown, 500))
                << "asked while the terminal was held";
            if (interrupt) {
                pty.Type("\x03");
            } else {
                flock(held, LOCK_UN);
                EXPECT_TRUE(ReadUntil(pty.master, "User name: ", shown)) << shown;
                pty.Type("\x04");
            }
            const int status = WaitChild(pid);
            close(held);
            if (interrupt) {
                ASSERT_TRUE(WIFSIGNALED(status)) << status;
                EXPECT_EQ(WTERMSIG(status), SIGINT);
                shown += Drain(pty.master);
                EXPECT_EQ(shown.find("Authentication"), std::string::npos) << shown;
            } else {
                ASSERT_TRUE(WIFEXITED(status)) << status;
                EXPECT_EQ(WEXITSTATUS(status), kCancelled);
            }
            EXPECT_TRUE(pty.EchoOn());
        }
}

// A lock file that cannot be used (a link another user could have put there,
// or a file that others may open but this user may not) means no prompt, and
// the run says why: not even the terminal's owner falls back to the device,
// since the link's maker could take it away while that prompt is answered
// and the next run would prompt at once on a fresh lock file.
TEST(PromptForCredentials, NoLockToBeHadIsNoPrompt)
{
    if (!OtherUserPossible())
        GTEST_SKIP() << "needs root and a user nobody";
    enum class Put { Link, PrivateFile, SecondName };
    struct Case {
        const char* name;
        Put put; // what is at the lock's name
        bool otherUser;
        const char* why; // after the lock's path
    };
    for (const Case& c : {Case{"link, owner", Put::Link, false, ": is a symbolic link"},
             Case{"link, other user", Put::Link, true, ": is a symbolic link"},
             Case{"file with a second name, owner", Put::SecondName, false, ": not a regular file with one name"},
             Case{"root's private file, other user", Put::PrivateFile, true, ": Permission denied"}}) {
        SCOPED_TRACE(c.name);
        Pty pty;
        const std::string lock = LockPath(pty);
        const std::string other = lock + ".other";
        // Gone again on every way out: later prompts on this terminal's number need the name.
        struct Remove {
            std::string path;
            std::string other;
            ~Remove()
            {
                unlink(path.c_str());
                unlink(other.c_str());
            }
        } removeLock{lock, other};
        unlink(lock.c_str());
        if (c.put == Put::Link) {
            ASSERT_EQ(symlink("/dev/null", lock.c_str()), 0);
        } else {
            const int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                c.put == Put::PrivateFile ? 0600 : 0644);
            ASSERT_GE(fd, 0);
            close(fd);
            if (c.put == Put::SecondName) {
                ASSERT_EQ(link(lock.c_str(), other.c_str()), 0);
            }
        }
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t pid = StartPromptOnControllingPty(pty, ChildSetup{false, c.otherUser, err[1]});
        close(err[1]);
        ASSERT_GE(pid, 0);
        std::string shown;
        const bool asked = ReadUntil(pty.master, "User name: ", shown, 500);
        if (asked)
            pty.Type("\x04");
        const int status = WaitChild(pid);
        const std::string said = Drain(err[0]);
        close(err[0]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), kCancelled);
        EXPECT_FALSE(asked) << shown;
        EXPECT_EQ(shown, "");
        EXPECT_EQ(said,
            "Note: no user name and password asked: the terminal cannot be locked for the prompt (" + lock + c.why
                + ")\n");
    }
}

TEST(PromptForCredentials, TerminationRestoresEchoBeforeTheProcessEnds)
{
    Pty pty;
    const pid_t pid = StartPromptOnControllingPty(pty);
    ASSERT_GE(pid, 0);
    std::string shown;
    bool asked = ReadUntil(pty.master, "User name: ", shown);
    if (asked) {
        pty.Type("grace\n");
        asked = ReadUntil(pty.master, "Password: ", shown);
    }
    EXPECT_FALSE(pty.EchoOn());
    kill(pid, SIGTERM);
    const int status = WaitChild(pid);
    EXPECT_TRUE(asked) << shown;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(pty.EchoOn());
}

} // namespace
