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
    // Standard input and output on the pty, as from a shell there; else
    // on /dev/null, as from a job runner.
    bool streamsOnPty = false;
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
    const int streams = setup.streamsOnPty ? pty.slave : open("/dev/null", O_RDWR);
    if (dup2(streams, STDIN_FILENO) < 0 || dup2(streams, STDOUT_FILENO) < 0)
        _exit(15);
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

// The turn at the pty taken as another prompt takes it: a record lock on the
// terminal's device.
struct HeldTerminal {
    int fd;
    explicit HeldTerminal(const Pty& pty)
        : fd(open(ttyname(pty.slave), O_WRONLY | O_NOCTTY | O_CLOEXEC))
    {
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(Lock(F_WRLCK));
    }
    ~HeldTerminal() { close(fd); }
    bool Lock(short type) const
    {
        struct flock whole { };
        whole.l_type = type;
        whole.l_whence = SEEK_SET;
        return fcntl(fd, F_SETLK, &whole) == 0;
    }
};

// Another prompt holds the terminal: this one shows nothing until it ends,
// and ^C still ends the waiting one. So for a run whose standard streams are
// elsewhere, which locks the device it opens, and for a user who is not the
// terminal's owner (after su), who cannot open the device but has it as
// standard streams.
TEST(PromptForCredentials, WaitsForThePromptThatHoldsTheTerminal)
{
    for (const bool otherUser : {false, true})
        for (const bool interrupt : {false, true}) {
            SCOPED_TRACE(std::string(otherUser ? "other user, streams on the terminal, "
                                               : "owner, streams elsewhere, ")
                + (interrupt ? "interrupted while waiting" : "released"));
            if (otherUser && !OtherUserPossible()) {
                std::cout << "no run as another user: not root, or no user nobody\n";
                continue;
            }
            Pty pty;
            HeldTerminal held(pty);
            ChildSetup setup;
            setup.otherUser = otherUser;
            setup.streamsOnPty = otherUser;
            const pid_t pid = StartPromptOnControllingPty(pty, setup);
            ASSERT_GE(pid, 0);
            std::string shown;
            EXPECT_FALSE(ReadUntil(pty.master, "User name: ", shown, 500))
                << "asked while the terminal was held";
            if (interrupt) {
                pty.Type("\x03");
            } else {
                held.Lock(F_UNLCK);
                EXPECT_TRUE(ReadUntil(pty.master, "User name: ", shown)) << shown;
                pty.Type("\x04");
            }
            const int status = WaitChild(pid);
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

// A user with no hold on the terminal cannot keep its prompts waiting: not
// with locks on files named after it, in the folders any user may write.
TEST(PromptForCredentials, AStrangerCannotHoldThePromptUp)
{
    if (!OtherUserPossible())
        GTEST_SKIP() << "needs root and a user nobody";
    for (const bool otherUser : {false, true}) {
        SCOPED_TRACE(otherUser ? "other user, streams on the terminal" : "owner, streams elsewhere");
        Pty pty;
        struct stat st { };
        ASSERT_EQ(fstat(pty.slave, &st), 0);
        const std::string number = std::to_string(major(st.st_rdev)) + "-" + std::to_string(minor(st.st_rdev));
        const std::string names[] = {"/run/lock/zarn-tty-" + number + ".lock", "/tmp/zarn-tty-" + number + ".lock"};
        const std::string device = ttyname(pty.slave);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const passwd nobody = *getpwnam("nobody");
        const pid_t stranger = fork();
        ASSERT_GE(stranger, 0);
        if (stranger == 0) {
            close(ready[0]);
            if (setgroups(0, nullptr) != 0 || setgid(nobody.pw_gid) != 0 || setuid(nobody.pw_uid) != 0)
                _exit(1);
            for (const std::string& name : names) {
                // Root's file, left by an earlier run, is open to reading.
                const int rw = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
                const int fd = rw >= 0 ? rw : open(name.c_str(), O_RDONLY | O_CLOEXEC);
                struct flock whole { };
                whole.l_type = F_WRLCK;
                whole.l_whence = SEEK_SET;
                if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) != 0 || (rw >= 0 && fcntl(fd, F_SETLK, &whole) != 0)))
                    _exit(2);
            }
            // Nor with the terminal's device, which it cannot open.
            if (open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK) >= 0)
                _exit(3);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        std::string said;
        const bool holding = ReadUntil(ready[0], "x", said);
        close(ready[0]);
        ChildSetup setup;
        setup.otherUser = otherUser;
        setup.streamsOnPty = otherUser;
        const pid_t pid = holding ? StartPromptOnControllingPty(pty, setup) : -1;
        std::string shown;
        const bool asked = pid > 0 && ReadUntil(pty.master, "User name: ", shown);
        pty.Type("\x04");
        const int status = pid > 0 ? WaitChild(pid) : -1;
        kill(stranger, SIGKILL);
        const int strangerStatus = WaitChild(stranger);
        for (const std::string& name : names)
            unlink(name.c_str());
        ASSERT_TRUE(holding) << "the stranger's locks were not taken: " << strangerStatus;
        EXPECT_TRUE(asked) << "the prompt waited for a stranger: " << shown;
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), kCancelled);
    }
}

// Another user without the terminal as a standard stream, who cannot open
// its device either, can exclude no one: that run does not ask, and says why.
TEST(PromptForCredentials, NoLockToBeHadIsNoPrompt)
{
    if (!OtherUserPossible())
        GTEST_SKIP() << "needs root and a user nobody";
    Pty pty;
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    ChildSetup setup;
    setup.otherUser = true;
    setup.errFd = err[1];
    const pid_t pid = StartPromptOnControllingPty(pty, setup);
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
        "Note: no user name and password asked: the terminal cannot be locked for the prompt (no standard "
        "stream open for writing is the terminal, and opening "
            + std::string(ttyname(pty.slave)) + " failed: Permission denied)\n");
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
