#pragma once
// Real web servers from Debian's packages, started on loopback for one test:
// each in a temporary folder of its own, with its own configuration, on a
// free port, stopped and removed again by the destructor. A missing server
// binary or a server that does not come up throws, naming the package.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::test {

struct RawReply {
    int status = 0;   // 0 when no status line came
    std::string head; // status line and header lines, as received
    std::string body;
};

// The lines of a server's log file; none when it is not there yet.
std::vector<std::string> ReadLines(const std::filesystem::path& path);

// A loopback port free at the moment: the kernel's choice of an ephemeral
// port, for a server to bind a moment later.
std::uint16_t PickFreePort();

// The start of an nginx configuration that keeps everything in folder: the
// main settings and an open "http {" block with its temporary paths.
std::string NginxConfigHead(const std::filesystem::path& folder);

// One HTTP/1.0 GET to 127.0.0.1:port over a plain socket. extraHeaders are
// whole lines, each ended by CR LF. Every wait is bounded by timeoutMs; the
// reply is cut at a few MiB.
RawReply RawHttpGet(
    std::uint16_t port, std::string_view target, std::string_view extraHeaders = {}, int timeoutMs = 5000);

class RealServer {
public:
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;
    virtual ~RealServer();

    std::uint16_t Port() const { return port_; }
    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path DocRoot() const { return folder_ / "docroot"; }
    // "http://127.0.0.1:<port>" followed by target.
    std::string Url(std::string_view target) const;
    // Writes a file below the document root, making folders as needed.
    void WriteFile(const std::string& relativePath, std::string_view content) const;
    // The server's error log, for a failure message.
    std::string ErrorLog() const;

protected:
    struct Program {
        std::string name;    // for messages
        std::string binary;  // absolute path
        std::string package; // Debian package that provides it
    };
    using ConfigWriter = std::function<std::vector<std::string>(std::uint16_t port)>;

    RealServer(Program program, const std::string& folderPrefix);
    // Writes the configuration for a free port, starts the server and waits
    // until it serves a probe file; retries on another port when the server
    // quits at once (another process took the port meanwhile).
    void Start(const ConfigWriter& writeConfigAndGiveArgv);
    void Stop();

    // Whether the server answers probeTarget (a file holding token) on port.
    virtual bool Answers(std::uint16_t port, const std::string& probeTarget, const std::string& token) const;

private:
    bool WaitUntilServing(const std::string& probeTarget, const std::string& token);

    Program program_;
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// nginx serving DocRoot(); "/basic/" is protected by Basic authentication.
struct NginxOptions {
    std::string user = "alice";
    std::string password = "secret";
    std::string realm = "zarn basic";
    // Inserted into the server block, e.g. "location = /gone { return 500; }".
    std::string extraConfig;
};

class NginxServer : public RealServer {
public:
    explicit NginxServer(NginxOptions options = {});
    const NginxOptions& Options() const { return options_; }

private:
    NginxOptions options_;
};

// lighttpd serving DocRoot(); "/digest/" is protected by Digest authentication.
struct LighttpdOptions {
    std::string user = "bob";
    std::string password = "secret";
    std::string realm = "zarn digest";
    // The Digest algorithm asked for ("SHA-256"); empty: lighttpd's default, MD5.
    std::string algorithm;
    // Appended to the configuration file.
    std::string extraConfig;
};

class LighttpdServer : public RealServer {
public:
    explicit LighttpdServer(LighttpdOptions options = {});
    const LighttpdOptions& Options() const { return options_; }

private:
    LighttpdOptions options_;
};

// Squid as a forward proxy on loopback, CONNECT to any port allowed; with
// user set, only for that user and password (Basic, Proxy-Authorization).
struct SquidOptions {
    std::string user;
    std::string password;
};

class SquidServer : public RealServer {
public:
    explicit SquidServer(SquidOptions options = {});
    // One line per request: "METHOD URL STATUS", e.g. "CONNECT localhost:443 200"; queries kept.
    std::vector<std::string> AccessLog() const;

private:
    // A proxy serves no files: any HTTP answer from its port will do.
    bool Answers(std::uint16_t port, const std::string& probeTarget, const std::string& token) const override;
};

} // namespace zarn::test
