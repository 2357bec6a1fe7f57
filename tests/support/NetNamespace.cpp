/*
 * Creates a Linux network namespace for one test by running the ip program through RunZarn, brings
 * its loopback interface up and keeps a descriptor of /run/netns/<name> open. Inside uses that
 * descriptor to move the calling thread into the namespace with setns and back again, which is how
 * Counter reads the namespace's own /proc statistics. Files written by WriteEtc go to
 * /etc/netns/<name>, where `ip netns exec` picks them up in place of the ones in /etc. Remove
 * deletes the namespace and that folder; the destructor calls it, and so does a constructor that
 * fails after the namespace was added.
 */
#include "support/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/ZarnRunner.h"

namespace zarn::test {

namespace fs = std::filesystem;

namespace {

fs::path HostsFolder(const std::string& name)
{
    return fs::path("/etc/netns") / name;
}

// Runs ip with args; its standard error, or "" on success.
std::string RunIp(const std::string& ip, const std::vector<std::string>& args, bool& ok)
{
    // RunZarn is pointed at ip through options.binary, with a limit of 20 seconds for each call;
    // ok is true only for exit code 0.
    RunOptions options;
    options.binary = ip;
    options.limit = std::chrono::seconds(20);
    RunResult r = RunZarn(args, options);
    ok = r.exitCode == 0;
    return r.err;
}

} // namespace

NetNamespace::NetNamespace()
{
    // The fixed paths are tried in order, and the first executable one is used.
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(candidate, X_OK) == 0) {
            m_ip = candidate;
            break;
        }
    if (m_ip.empty())
        throw Unavailable("no ip program (Debian package iproute2) for a network namespace");
    if (::geteuid() != 0)
        throw Unavailable("a network namespace needs root");

    // The static count keeps the names of two namespaces in one process apart, and the pid keeps
    // the names of parallel test processes apart, e.g. "zarn-test-4242-1" and then
    // "zarn-test-4242-2".
    static int made = 0;
    m_name = "zarn-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    bool ok = false;
    const std::string err = RunIp(m_ip, {"netns", "add", m_name}, ok);
    if (!ok)
        throw Unavailable("ip netns add failed: " + err);
    // The namespace exists from here on, so every later throw must delete it before it leaves the
    // constructor.
    try {
        // Entering it needs mounts of its own too, which some containers forbid.
        const std::string execErr = RunIp(m_ip, ExecArgs("true", {}), ok);
        if (!ok)
            throw Unavailable("ip netns exec failed: " + execErr);
        Ip({"-n", m_name, "link", "set", "lo", "up"});
        m_fd = ::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw std::system_error(errno, std::generic_category(), "open /run/netns/" + m_name);
    } catch (...) {
        // When open failed, m_fd is still -1, so Remove skips the close and only deletes the
        // namespace and its folder.
        Remove();
        throw;
    }
}

NetNamespace::~NetNamespace()
{
    Remove();
}

void NetNamespace::Remove()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    bool ok = false;
    // The result of delete is ignored, so a destructor never throws.
    RunIp(m_ip, {"netns", "delete", m_name}, ok);
    std::error_code ec;
    fs::remove_all(HostsFolder(m_name), ec);
    fs::remove("/etc/netns", ec); // only when no other test's folder is left in it
}

void NetNamespace::Ip(const std::vector<std::string>& args) const
{
    bool ok = false;
    const std::string err = RunIp(m_ip, args, ok);
    if (!ok) {
        // The message repeats the command, e.g. "ip -n zarn-test-4242-1 link set lo up failed: "
        // followed by ip's standard error.
        std::string command = "ip";
        for (const auto& a : args)
            command += " " + a;
        throw std::runtime_error(command + " failed: " + err);
    }
}

void NetNamespace::AddAddress(const std::string& address) const
{
    // nodad: usable at once, not after duplicate detection.
    Ip({"-n", m_name, "address", "add", address, "dev", "lo", "nodad"});
}

void NetNamespace::WriteEtc(const std::string& name, std::string_view text) const
{
    const fs::path folder = HostsFolder(m_name);
    // Another test may remove /etc/netns between the two steps of making it.
    std::error_code ec;
    // Errors from create_directories are held in ec and not thrown; the loop stops as soon as the
    // folder exists, or after three tries.
    for (int tries = 0; tries < 3 && !fs::is_directory(folder); ++tries)
        fs::create_directories(folder, ec);
    WriteBytes(folder / name, text);
}

std::vector<std::string> NetNamespace::ExecArgs(
    std::string_view program, const std::vector<std::string>& args) const
{
    // ExecArgs("true", {}) gives {"netns", "exec", name, "true"}, which RunIp hands to ip.
    std::vector<std::string> all{"netns", "exec", m_name, std::string(program)};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

long long NetNamespace::Counter(
    const std::string& file, const std::string& group, const std::string& name) const
{
    std::string text;
    {
        // /proc/thread-self/net shows the namespace the calling thread is in, and setns only moves
        // this thread, so the read must use thread-self; the thread returns home when the block
        // ends, before parsing.
        Inside inside(*this);
        const auto bytes = ReadBytes("/proc/thread-self/net/" + file);
        if (!bytes)
            throw std::runtime_error("cannot read /proc/net/" + file);
        text = *bytes;
    }
    // Lines come in pairs: "Group: name name ..." then "Group: value value ...".
    std::istringstream lines(text);
    // Both lines of a pair are read in step, e.g. "TcpExt: SyncookiesSent ListenOverflows" and
    // "TcpExt: 0 3". A first token of "TcpExt:" matches group "TcpExt", and the columns are then
    // walked in step until name matches, so ListenOverflows gives 3.
    for (std::string names, values; std::getline(lines, names) && std::getline(lines, values);) {
        std::istringstream n(names);
        std::istringstream v(values);
        std::string key;
        std::string value;
        n >> key;
        v >> value;
        if (key != group + ":")
            continue;
        while (n >> key && v >> value)
            if (key == name)
                return std::stoll(value);
    }
    throw std::runtime_error("no counter " + group + " " + name + " in /proc/net/" + file);
}

NetNamespace::Inside::Inside(const NetNamespace& ns)
{
    // The thread's current namespace is opened before setns moves it, so that the destructor can
    // go back to it.
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_home < 0 || ::setns(ns.m_fd, CLONE_NEWNET) != 0) {
        // errno is saved first because close could overwrite it.
        const int saved = errno;
        if (m_home >= 0)
            ::close(m_home);
        throw std::system_error(saved, std::generic_category(), "cannot enter network namespace");
    }
}

NetNamespace::Inside::~Inside()
{
    ::setns(m_home, CLONE_NEWNET);
    ::close(m_home);
}

} // namespace zarn::test
