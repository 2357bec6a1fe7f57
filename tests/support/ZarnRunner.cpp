#include "support/ZarnRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace zarn::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMaxCapture = 1024 * 1024; // far beyond any console text of zarn
constexpr int kPumpSliceMs = 20;

#ifdef ZARN_SANITIZED
// An exit code zarn never uses, so that a sanitizer's report cannot pass for
// one of zarn's own endings; the report itself fails the test in Finish.
constexpr int kSanitizerExitCode = 86;
constexpr const char* kSanitizerEnv[] = {
    // A preloaded fault library comes before the runtime; that is meant.
    "ASAN_OPTIONS=exitcode=86:detect_leaks=1:verify_asan_link_order=0",
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86",
};
#endif

[[noreturn]] void Fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Clears the immutable flag of everything below the folder so that it can go.
void ReleaseImmutable(const fs::path& root)
{
    std::error_code ec;
    SetImmutable(root, false);
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        auto status = it->symlink_status(ec);
        if (!ec && (fs::is_regular_file(status) || fs::is_directory(status)))
            SetImmutable(it->path(), false);
    }
}

// The user and group a run of zarn takes on; the runner's own when it is not root.
struct Identity {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Identity UnprivilegedIdentity()
{
    Identity id;
    if (::geteuid() != 0)
        return id;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        throw std::runtime_error("the tests run as root and there is no user nobody to run zarn as");
    return Identity{true, nobody->pw_uid, nobody->pw_gid};
}

} // namespace

bool UnprivilegedRunsPossible()
{
    return ::geteuid() != 0 || ::getpwnam("nobody") != nullptr;
}

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "zarn-e2e.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("mkdtemp");
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    ReleaseImmutable(m_path);
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void WriteBytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

std::string JobText(std::string_view url, std::string_view outputPath)
{
    std::string text(url);
    text += "\r\n";
    text += outputPath;
    text += "\r\n";
    return text;
}

bool SetImmutable(const fs::path& path, bool on)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        int wanted = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = wanted == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
    }
    ::close(fd);
    return ok;
}

ZarnProcess::ZarnProcess(const std::vector<std::string>& args, const RunOptions& options)
{
    // Everything the child needs is built before the fork: the test process
    // has threads, so the child may only make async-signal-safe calls.
    std::vector<std::string> argStrings{options.binary.empty() ? std::string(ZarnBinary()) : options.binary};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings{"PATH=/usr/local/bin:/usr/bin:/bin"};
#ifdef ZARN_SANITIZED
    envStrings.insert(envStrings.end(), std::begin(kSanitizerEnv), std::end(kSanitizerEnv));
#endif
    // A netrc of the user running the tests must not answer a test's 401.
    bool homeGiven = false;
    for (const auto& [name, value] : options.env) {
        envStrings.push_back(name + "=" + value);
        homeGiven = homeGiven || name == "HOME";
    }
    if (!homeGiven)
        envStrings.push_back("HOME=/nonexistent");
    std::vector<char*> argv;
    for (auto& s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string dir = options.workingDir.string();
    const rlimit addressSpace{options.addressSpaceLimit, options.addressSpaceLimit};
    const rlimit descriptors{options.descriptorLimit, options.descriptorLimit};
    const Identity identity = options.unprivileged ? UnprivilegedIdentity() : Identity{};
    // A run ended by SIGQUIT must not leave a core file in the test's folder.
    const rlimit noCore{0, 0};

    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        Fail("pipe2");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        int saved = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        errno = saved;
        Fail("pipe2");
    }
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int ptyMaster = -1;
    int ptySlave = -1;
    if (options.terminal) {
        if (::openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0)
            Fail("openpty");
        ::fcntl(ptyMaster, F_SETFD, FD_CLOEXEC);
        ::fcntl(ptySlave, F_SETFD, FD_CLOEXEC);
    }
    const int errTarget = options.terminalAsStderr && ptySlave >= 0 ? ptySlave : errPipe[1];

    pid_t pid = ::fork();
    if (pid == 0) {
        // A session of its own: no controlling terminal unless the pty becomes it.
        ::setsid();
        if (ptySlave >= 0 && ::ioctl(ptySlave, TIOCSCTTY, 0) != 0)
            ::_exit(126);
        if (::dup2(devNull, 0) < 0 || ::dup2(outPipe[1], 1) < 0 || ::dup2(errTarget, 2) < 0)
            ::_exit(126);
        if (addressSpace.rlim_cur != 0 && ::setrlimit(RLIMIT_AS, &addressSpace) != 0)
            ::_exit(126);
        if (descriptors.rlim_cur != 0 && ::setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
            ::_exit(126);
        if (identity.change
            && (::setgroups(0, nullptr) != 0 || ::setgid(identity.gid) != 0 || ::setuid(identity.uid) != 0))
            ::_exit(126);
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int forkErrno = errno;
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (devNull >= 0)
        ::close(devNull);
    // The slave stays open here until the child is reaped: between exec and
    // zarn's own open of /dev/tty no other descriptor holds it, and the
    // master would report the terminal's end too early.
    m_ptySlave = ptySlave;
    m_outFd = outPipe[0];
    m_errFd = errPipe[0];
    m_ptyFd = ptyMaster;
    if (pid < 0) {
        CloseFd(m_outFd);
        CloseFd(m_errFd);
        CloseFd(m_ptyFd);
        CloseFd(m_ptySlave);
        errno = forkErrno;
        Fail("fork");
    }
    m_pid = pid;
    m_deadline = Clock::now() + options.limit;
}

ZarnProcess::~ZarnProcess()
{
    if (!m_exited && m_pid > 0) {
        Kill();
        ::waitpid(m_pid, nullptr, 0);
    }
    CloseFd(m_outFd);
    CloseFd(m_errFd);
    CloseFd(m_ptyFd);
    CloseFd(m_ptySlave);
}

void ZarnProcess::Kill()
{
    // The child leads its own process group.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

void ZarnProcess::Signal(int signo)
{
    if (!m_exited)
        ::kill(m_pid, signo);
}

bool ZarnProcess::Done() const
{
    return m_exited && m_outFd < 0 && m_errFd < 0 && m_ptyFd < 0;
}

void ZarnProcess::Pump(int waitMs)
{
    pollfd fds[3];
    std::string* sinks[3];
    int* owners[3];
    nfds_t count = 0;
    auto add = [&](int& fd, std::string& sink) {
        if (fd < 0)
            return;
        fds[count] = {fd, POLLIN, 0};
        sinks[count] = &sink;
        owners[count] = &fd;
        ++count;
    };
    add(m_outFd, m_result.out);
    add(m_errFd, m_result.err);
    add(m_ptyFd, m_result.terminal);

    if (count > 0) {
        int ready = ::poll(fds, count, waitMs);
        if (ready < 0 && errno != EINTR)
            Fail("poll");
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (sinks[i]->size() < kMaxCapture)
                    sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A pty master reports EIO once the last slave is closed.
                CloseFd(*owners[i]);
            }
        }
    } else if (!m_exited) {
        ::usleep(static_cast<useconds_t>(waitMs) * 1000);
    }

    if (!m_exited) {
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_exited = true;
            RecordTerminalState();
            CloseFd(m_ptySlave); // the master now ends once it is drained
            if (WIFEXITED(status))
                m_result.exitCode = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                m_result.signal = WTERMSIG(status);
        }
    }
}

void ZarnProcess::RecordTerminalState()
{
    // Master and slave share one set of terminal modes.
    termios modes{};
    if (m_ptyFd >= 0 && ::tcgetattr(m_ptyFd, &modes) == 0)
        m_result.terminalEchoAtExit = (modes.c_lflag & ECHO) != 0;
    // The slave is still open here, so its input queue is what the next
    // reader of the terminal would get.
    if (m_ptySlave < 0 || ::fcntl(m_ptySlave, F_SETFL, O_NONBLOCK) != 0)
        return;
    char buffer[4096];
    for (ssize_t n; (n = ::read(m_ptySlave, buffer, sizeof buffer)) > 0;)
        m_result.terminalUnread.append(buffer, static_cast<size_t>(n));
}

bool ZarnProcess::WaitFor(Stream stream, std::string_view text, std::chrono::milliseconds within)
{
    const auto until = std::min(Clock::now() + within, m_deadline);
    for (;;) {
        const std::string& seen = stream == Stream::Out ? m_result.out : m_result.terminal;
        size_t from = stream == Stream::Terminal ? m_terminalMark : 0;
        size_t at = seen.find(text, from);
        if (at != std::string::npos) {
            if (stream == Stream::Terminal)
                m_terminalMark = at + text.size();
            return true;
        }
        if (Done() || Clock::now() >= until)
            return false;
        Pump(kPumpSliceMs);
    }
}

bool ZarnProcess::WaitForTerminal(std::string_view text, std::chrono::milliseconds within)
{
    return WaitFor(Stream::Terminal, text, within);
}

bool ZarnProcess::WaitForOut(std::string_view text, std::chrono::milliseconds within)
{
    return WaitFor(Stream::Out, text, within);
}

void ZarnProcess::Type(std::string_view keys)
{
    if (m_ptyFd < 0)
        throw std::logic_error("the run has no terminal to type on");
    while (!keys.empty()) {
        ssize_t n = ::write(m_ptyFd, keys.data(), keys.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("write to the terminal");
        keys.remove_prefix(static_cast<size_t>(n));
    }
}

RunResult ZarnProcess::Finish()
{
    while (!Done()) {
        if (!m_exited && Clock::now() >= m_deadline) {
            Kill();
            m_result.timedOut = true;
            // Collect the child now; the streams end with it.
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_exited = true;
            CloseFd(m_ptySlave);
            if (WIFSIGNALED(status))
                m_result.signal = WTERMSIG(status);
            m_deadline = Clock::now() + std::chrono::seconds(2); // for draining only
        }
        if (m_exited && Clock::now() >= m_deadline) {
            // Something else holds a stream open: stop waiting for it.
            CloseFd(m_outFd);
            CloseFd(m_errFd);
            CloseFd(m_ptyFd);
            break;
        }
        Pump(kPumpSliceMs);
    }
#ifdef ZARN_SANITIZED
    if (m_result.exitCode == kSanitizerExitCode || m_result.err.find("Sanitizer") != std::string::npos
        || m_result.err.find("runtime error:") != std::string::npos)
        ADD_FAILURE() << "zarn ended in a sanitizer report:\n" << m_result.err;
#endif
    return m_result;
}

RunResult RunZarn(const std::vector<std::string>& args, const RunOptions& options)
{
    ZarnProcess process(args, options);
    return process.Finish();
}

} // namespace zarn::test
