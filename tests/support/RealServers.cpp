/*
 * Starts real HTTP servers and a proxy as child processes on a loopback port, for tests that need
 * a genuine peer. RealServer owns a temporary folder holding docroot and tmp. Its Start loop picks
 * a free port, lets the subclass's writer produce a configuration and argv for that port, forks
 * and execs the server with its output sent to output.log, and then polls with RawHttpGet for a
 * probe file holding a random token. The nginx, lighttpd and squid classes write their password
 * files first and then call Start from their constructors; squid also replaces Answers. Stop and
 * the destructor signal the server's whole process group, and the destructor removes the folder.
 */
#include "support/RealServers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nettle/md5.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// RawHttpGet stops reading once this much has arrived; the last recv can still add up to one
// buffer of 16 KiB beyond it.
constexpr size_t kMaxReply = 8 * 1024 * 1024;
// This bounds each start attempt. Only a server that exits at once gets one of the further
// attempts.
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr int kStartAttempts = 3;

// Fd closes the socket on every early return of the functions that use it; being uncopyable, it
// can never close a descriptor twice.
class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Each wait gets only the time left until one shared deadline, so a whole exchange is bounded by
// it, e.g. 300 ms left gives poll 300 ms. poll returning 1 also covers error and hang-up events,
// which the following send or recv then reports.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
}

void WriteText(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The write's failure only shows at the flush, which throws with the path.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadText(const fs::path& path)
{
    // A missing file opens no buffer, so nothing is copied and the result is an empty string;
    // ErrorLog depends on this for logs not written yet.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string RandomToken()
{
    std::random_device device;
    std::ostringstream token;
    // Three random 32-bit values are printed in hex without padding, so the token's length varies.
    // It serves both as the probe file's name and as its content.
    token << std::hex << device() << device() << device();
    return token.str();
}

std::string Md5Hex(std::string_view text)
{
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    // Each digest byte becomes two lowercase hex digits, high nibble first, e.g. 0x3f gives "3f",
    // so the result has 32 characters.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : digest) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0F]);
    }
    return hex;
}

void RequireBinary(const std::string& binary, const std::string& package)
{
    if (::access(binary.c_str(), X_OK) != 0) {
        throw std::runtime_error(binary + " is missing: install the Debian package " + package
            + " (apt-get install -y " + package + ")");
    }
}

} // namespace

std::uint16_t PickFreePort()
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // Binding port 0 makes the kernel choose an ephemeral port, and getsockname reads it back. The
    // port is released when fd closes on return, so another process may take it before the server
    // binds, which is why Start retries.
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot find a free loopback port");
    }
    return ntohs(address.sin_port);
}

std::string NginxConfigHead(const std::filesystem::path& folder)
{
    const std::string d = folder.string();
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "error_log " << d << "/error.log info;\npid " << d << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  client_body_temp_path " << d << "/tmp/client_body;\n"
         << "  proxy_temp_path " << d << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << d << "/tmp/scgi;\n"
         << "  default_type application/octet-stream;\n";
    return conf.str();
}

RawReply RawHttpGet(std::uint16_t port, std::string_view target, std::string_view extraHeaders, int timeoutMs)
{
    RawReply reply;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in address = Loopback(port);
    if (fd.get() < 0) {
        return reply;
    }
    // A nonblocking connect usually returns EINPROGRESS. Writability then means that the handshake
    // ended, and SO_ERROR tells whether it succeeded; any failure returns a reply whose status is
    // still 0.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        if (errno != EINPROGRESS || !WaitFor(fd.get(), POLLOUT, deadline)
            || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return reply;
        }
    }
    std::string request = "GET " + std::string(target) + " HTTP/1.0\r\nHost: 127.0.0.1:"
        + std::to_string(port) + "\r\n" + std::string(extraHeaders) + "\r\n";
    std::string_view pending = request;
    while (!pending.empty()) {
        if (!WaitFor(fd.get(), POLLOUT, deadline)) {
            return reply;
        }
        // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE.
        const ssize_t sent = ::send(fd.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return reply;
        }
        pending.remove_prefix(static_cast<size_t>(sent));
    }
    std::string raw;
    char buffer[16384];
    // Reading ends at end of stream, on an error, at the deadline or at the size cap, and whatever
    // arrived until then is parsed.
    while (raw.size() < kMaxReply && WaitFor(fd.get(), POLLIN, deadline)) {
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        raw.append(buffer, static_cast<size_t>(got));
    }
    const size_t headEnd = raw.find("\r\n\r\n");
    // Without a blank line, substr with npos takes everything as head and the body stays empty.
    reply.head = raw.substr(0, headEnd);
    if (headEnd != std::string::npos) {
        reply.body = raw.substr(headEnd + 4);
    }
    // "HTTP/1.x NNN ..."
    if (reply.head.compare(0, 5, "HTTP/") == 0) {
        const size_t space = reply.head.find(' ');
        if (space != std::string::npos) {
            // The status is the number after the first space, e.g. "HTTP/1.1 404 Not Found" gives
            // 404.
            reply.status = std::atoi(reply.head.c_str() + space + 1);
        }
    }
    return reply;
}

RealServer::RealServer(Program program, const std::string& folderPrefix)
    : program_(std::move(program))
{
    RequireBinary(program_.binary, program_.package);
    std::string pattern = (fs::temp_directory_path() / (folderPrefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so the resulting name is read back from
    // pattern.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder for " + program_.name);
    }
    folder_ = pattern;
    // Readable by all, in case the server drops to an unprivileged user.
    ::chmod(folder_.c_str(), 0755);
    fs::create_directories(folder_ / "docroot");
    fs::create_directories(folder_ / "tmp");
}

RealServer::~RealServer()
{
    Stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string RealServer::Url(std::string_view target) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void RealServer::WriteFile(const std::string& relativePath, std::string_view content) const
{
    const fs::path path = DocRoot() / relativePath;
    fs::create_directories(path.parent_path());
    WriteText(path, content);
}

std::string RealServer::ErrorLog() const
{
    return ReadText(folder_ / "error.log") + ReadText(folder_ / "output.log");
}

void RealServer::Start(const ConfigWriter& writeConfigAndGiveArgv)
{
    // One token and one probe file serve all the attempts of this Start.
    const std::string token = RandomToken();
    const std::string probeName = ".zarn-probe-" + token;
    WriteFile(probeName, token);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = PickFreePort();
        const std::vector<std::string> args = writeConfigAndGiveArgv(port_);
        // The pointers point into args, which outlives the exec in the child; argv[0] is the
        // absolute path that execv runs.
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        // The path is made before fork, so the child does not have to allocate.
        const std::string outputLog = (folder_ / "output.log").string();

        const pid_t pid = ::fork();
        if (pid < 0) {
            throw std::runtime_error("cannot fork for " + program_.name);
        }
        if (pid == 0) {
            // Only async-signal-safe calls until exec.
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive a crashed test
            // Standard input comes from /dev/null, and standard output and error are appended to
            // output.log; if either open fails, the child keeps the parent's descriptors.
            const int devNull = ::open("/dev/null", O_RDONLY);
            const int log = ::open(outputLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (devNull >= 0 && log >= 0) {
                ::dup2(devNull, 0);
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::close_range(3, ~0U, 0);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        pid_ = pid;
        // The probe file is removed once served, so it never shows up among a test's own files.
        if (WaitUntilServing("/" + probeName, token)) {
            fs::remove(DocRoot() / probeName);
            return;
        }
        // A server that quit at once most likely lost the port to someone
        // else: try another. One that hangs is not retried.
        const bool exited = pid_ < 0;
        Stop();
        if (!exited) {
            break;
        }
    }
    // This is reached after three quick exits or after one server that never answered; the message
    // carries both log files.
    throw std::runtime_error(program_.name + " (package " + program_.package + ") did not start in "
        + folder_.string() + ":\n" + ErrorLog());
}

// The probe file holds a token of this start alone, so a server of someone
// else that took the port is never mistaken for ours.
bool RealServer::Answers(std::uint16_t port, const std::string& probeTarget, const std::string& token) const
{
    // Each probe may take at most one second, so one slow probe cannot use up the ten seconds of
    // the attempt.
    const RawReply reply = RawHttpGet(port, probeTarget, {}, 1000);
    return reply.status == 200 && reply.body == token;
}

bool RealServer::WaitUntilServing(const std::string& probeTarget, const std::string& token)
{
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        int status = 0;
        // The child is reaped without blocking; pid_ = -1 then makes Stop do nothing.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (Answers(port_, probeTarget, token)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void RealServer::Stop()
{
    // The guard keeps kill from being given 0 or a positive number, which would name this
    // process's own group or a single process.
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

NginxServer::NginxServer(NginxOptions options)
    : RealServer({"nginx", "/usr/sbin/nginx", "nginx-light"}, "zarn-nginx")
    , options_(std::move(options))
{
    const fs::path dir = Folder();
    // The folder for "/basic/" is made so that files written below it have a place to go.
    fs::create_directories(DocRoot() / "basic");
    // nginx's auth_basic_user_file takes the {PLAIN} scheme besides crypt hashes.
    WriteText(dir / "htpasswd", options_.user + ":{PLAIN}" + options_.password + "\n");
    // The writer runs again for each attempt's port; options_ is already initialised here, since
    // members are set before the constructor body runs.
    Start([this, dir](std::uint16_t port) {
        const std::string d = dir.string();
        std::ostringstream conf;
        conf << NginxConfigHead(dir) << "  access_log " << d << "/access.log;\n"
             << "  types { text/html html; text/plain txt; }\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port << ";\n"
             << "    server_name localhost;\n"
             << "    root " << d << "/docroot;\n"
             << "    location / { }\n"
             << "    location /basic/ {\n"
             << "      auth_basic \"" << options_.realm << "\";\n"
             << "      auth_basic_user_file " << d << "/htpasswd;\n"
             << "    }\n"
             << options_.extraConfig << "\n"
             << "  }\n}\n";
        WriteText(dir / "nginx.conf", conf.str());
        // -e: the compiled-in error log would otherwise be opened before the
        // configuration is read.
        return std::vector<std::string>{
            "/usr/sbin/nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"};
    });
}

LighttpdServer::LighttpdServer(LighttpdOptions options)
    : RealServer({"lighttpd", "/usr/sbin/lighttpd", "lighttpd"}, "zarn-lighttpd")
    , options_(std::move(options))
{
    const fs::path dir = Folder();
    fs::create_directories(DocRoot() / "digest");
    // The line is user:realm:MD5(user:realm:password), e.g. for bob and "zarn digest" the hash is
    // over "bob:zarn digest:secret".
    WriteText(dir / "htdigest",
        options_.user + ":" + options_.realm + ":"
            + Md5Hex(options_.user + ":" + options_.realm + ":" + options_.password) + "\n");
    // The htdigest file holds MD5 hashes only; another algorithm needs the password itself.
    const bool plain = !options_.algorithm.empty();
    if (plain)
        WriteText(dir / "plain", options_.user + ":" + options_.password + "\n");
    Start([this, dir, plain](std::uint16_t port) {
        const std::string d = dir.string();
        std::ostringstream conf;
        conf << "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
             << "server.document-root = \"" << d << "/docroot\"\n"
             << "server.bind = \"127.0.0.1\"\n"
             << "server.port = " << port << "\n"
             << "server.pid-file = \"" << d << "/lighttpd.pid\"\n"
             << "server.errorlog = \"" << d << "/error.log\"\n"
             << "server.upload-dirs = (\"" << d << "/tmp\")\n"
             << "mimetype.assign = (\".html\" => \"text/html\", \".txt\" => \"text/plain\", "
             << "\"\" => \"application/octet-stream\")\n"
             << "auth.backend = \"htdigest\"\n"
             << "auth.backend.htdigest.userfile = \"" << d << "/htdigest\"\n"
             << (plain ? "auth.backend := \"plain\"\nauth.backend.plain.userfile = \"" + d + "/plain\"\n" : "")
             << "auth.require = (\"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"" << options_.realm
             << "\", " << (plain ? "\"algorithm\" => \"" + options_.algorithm + "\", " : "")
             << "\"require\" => \"valid-user\"))\n"
             << options_.extraConfig << "\n";
        WriteText(dir / "lighttpd.conf", conf.str());
        return std::vector<std::string>{"/usr/sbin/lighttpd", "-D", "-f", d + "/lighttpd.conf"};
    });
}

SquidServer::SquidServer(SquidOptions options)
    : RealServer({"squid", "/usr/sbin/squid", "squid"}, "zarn-squid")
{
    const fs::path dir = Folder();
    // Run as root, squid works as the user proxy, which must write here.
    fs::permissions(dir, fs::perms::all);
    const std::string d = dir.string();
    std::string access = "http_access allow all\n";
    if (!options.user.empty()) {
        // An MD5 crypt line, as Debian's basic_ncsa_auth reads it.
        const std::string passwd = d + "/passwd";
        // The hash is written to passwd.hash by a shell, and its first line is read back.
        const std::string command = "openssl passwd -apr1 '" + options.password + "' > " + passwd + ".hash";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl (package openssl) cannot hash a password for squid");
        std::ifstream in(passwd + ".hash");
        std::string hash;
        std::getline(in, hash);
        WriteText(passwd, options.user + ":" + hash + "\n");
        // With a user, only requests that authenticate are allowed, and everything else is denied;
        // without one, everything is allowed.
        access = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + passwd + "\n"
                 "auth_param basic realm zarn proxy\n"
                 "acl known proxy_auth REQUIRED\n"
                 "http_access allow known\n"
                 "http_access deny all\n";
    }
    Start([dir, d, access](std::uint16_t port) {
        std::ostringstream conf;
        conf << "http_port 127.0.0.1:" << port << "\n"
             << "pid_filename " << d << "/squid.pid\n"
             << "cache_log " << d << "/error.log\n"
             << "access_log stdio:" << d << "/access.log squid\n"
             << "logformat zarn %rm %ru %>Hs\n"
             << "strip_query_terms off\n"
             << "access_log stdio:" << d << "/requests.log zarn\n"
             << "cache deny all\n"
             << "cache_mem 4 MB\n"
             << "coredump_dir " << d << "\n"
             << "pinger_enable off\n"
             << "shutdown_lifetime 0 seconds\n"
             << access;
        WriteText(dir / "squid.conf", conf.str());
        // -N keeps squid in the foreground, so the forked pid stays the server.
        return std::vector<std::string>{"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"};
    });
}

bool SquidServer::Answers(std::uint16_t port, const std::string& probeTarget, const std::string&) const
{
    // Any status line at all counts, and the token is not checked.
    return RawHttpGet(port, probeTarget, {}, 1000).status != 0;
}

std::vector<std::string> SquidServer::AccessLog() const
{
    return ReadLines(Folder() / "requests.log");
}

std::vector<std::string> ReadLines(const fs::path& path)
{
    // A file that does not exist gives an empty list.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace zarn::test
