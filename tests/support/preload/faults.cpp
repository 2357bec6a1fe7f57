// Faults that the test machine does not make by itself, put into a run of the
// real binary by preloading this library. Each is asked for by an environment
// variable; without them every call passes straight through.
//
//   ZARN_FAULT_FLOCK=ENOLCK | ENOSYS | EOPNOTSUPP
//       every flock fails so, as on a file system that cannot lock
//   ZARN_FAULT_FLOCK=nfs
//       an exclusive flock on a descriptor not open for writing fails with
//       EBADF, as on NFS; any other goes through
//   ZARN_FAULT_SIGNAL=WHEN:CALL:SIGNO     e.g. after:fdatasync:9
//       the process sends itself SIGNO before or after the first CALL, one of
//       fdatasync, fsync, syncfs, unlink (unlink and unlinkat), fsetxattr,
//       fremovexattr (the updates of a partial's record)
//   ZARN_FAULT_DLOPEN=FILE
//       dlopen of FILE (as zarn names it) fails, as when its package is not
//       installed
//   ZARN_FAULT_THROW=recv
//       recv throws a C++ exception that zarn has no handler of its own for;
//       only a zarn on the shared C++ runtime (the short-timeout test build)
//       can unwind it, as the shipped binary carries a runtime of its own
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

template <class Function> Function* Next(Function*, const char* name)
{
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

bool Equals(const char* variable, const char* value)
{
    const char* set = std::getenv(variable);
    return set != nullptr && std::strcmp(set, value) == 0;
}

// Signals at most once: a second call of the same name is past the point.
void SignalAt(const char* when, const char* call)
{
    static bool done = false;
    const char* setting = std::getenv("ZARN_FAULT_SIGNAL");
    if (done || setting == nullptr)
        return;
    const size_t whenLength = std::strlen(when);
    const size_t callLength = std::strlen(call);
    if (std::strncmp(setting, when, whenLength) != 0 || setting[whenLength] != ':')
        return;
    const char* rest = setting + whenLength + 1;
    if (std::strncmp(rest, call, callLength) != 0 || rest[callLength] != ':')
        return;
    done = true;
    ::kill(::getpid(), std::atoi(rest + callLength + 1));
}

template <class Call> int Around(const char* name, Call call)
{
    SignalAt("before", name);
    const int result = call();
    const int saved = errno;
    SignalAt("after", name);
    errno = saved;
    return result;
}

} // namespace

extern "C" {

int flock(int fd, int operation) noexcept
{
    if (const char* mode = std::getenv("ZARN_FAULT_FLOCK")) {
        if (std::strcmp(mode, "nfs") == 0) {
            if ((operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
                errno = EBADF;
                return -1;
            }
        } else {
            errno = std::strcmp(mode, "ENOSYS") == 0 ? ENOSYS
                : std::strcmp(mode, "EOPNOTSUPP") == 0 ? EOPNOTSUPP
                                                       : ENOLCK;
            return -1;
        }
    }
    return Next(&flock, "flock")(fd, operation);
}

int fdatasync(int fd)
{
    return Around("fdatasync", [&] { return Next(&fdatasync, "fdatasync")(fd); });
}

int fsync(int fd)
{
    return Around("fsync", [&] { return Next(&fsync, "fsync")(fd); });
}

int syncfs(int fd) noexcept
{
    return Around("syncfs", [&] { return Next(&syncfs, "syncfs")(fd); });
}

int unlink(const char* path) noexcept
{
    return Around("unlink", [&] { return Next(&unlink, "unlink")(path); });
}

int unlinkat(int dirFd, const char* path, int flags) noexcept
{
    return Around("unlink", [&] { return Next(&unlinkat, "unlinkat")(dirFd, path, flags); });
}

void* dlopen(const char* file, int mode) noexcept
{
    if (file != nullptr && Equals("ZARN_FAULT_DLOPEN", file))
        return nullptr;
    return Next(&dlopen, "dlopen")(file, mode);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept
{
    return Around("fsetxattr", [&] { return Next(&fsetxattr, "fsetxattr")(fd, name, value, size, flags); });
}

int fremovexattr(int fd, const char* name) noexcept
{
    return Around("fremovexattr", [&] { return Next(&fremovexattr, "fremovexattr")(fd, name); });
}

ssize_t recv(int fd, void* buffer, size_t length, int flags)
{
    if (Equals("ZARN_FAULT_THROW", "recv"))
        throw std::logic_error("an exception zarn does not expect");
    return Next(&recv, "recv")(fd, buffer, length, flags);
}

} // extern "C"
