#include "JobFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Identify(const struct stat& info, KeptJob& kept)
{
    kept.known = true;
    kept.device = info.st_dev;
    kept.inode = info.st_ino;
    kept.mode = info.st_mode & 07777;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool KeepJob(const std::string& name, KeptJob& kept)
{
    kept = KeptJob{};
    // Non-blocking: a FIFO put under the name since the scan never stalls us.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat info {};
    if (fd < 0) {
        // Unreadable to us is unreadable to zarn too, which says so; the
        // identity still tells whether a later move takes the right file.
        if (::stat(name.c_str(), &info) != 0)
            return errno != ENOENT;
        Identify(info, kept);
        return true;
    }
    // The identity of what is read, not of whatever the name holds later.
    if (::fstat(fd, &info) == 0) {
        Identify(info, kept);
        if (S_ISREG(info.st_mode)) {
            kept.text.resize(kKeptJobBytes);
            size_t got = 0;
            while (got < kept.text.size()) {
                const ssize_t n = ::read(fd, kept.text.data() + got, kept.text.size() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    kept.hasText = n == 0;
                    break;
                }
                got += static_cast<size_t>(n);
            }
            kept.hasText = kept.hasText || got == kept.text.size();
            kept.text.resize(got);
        }
    }
    ::close(fd);
    return true;
}

JobPlace LocateJob(const std::string& name, const KeptJob& kept)
{
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0)
        return errno == ENOENT ? JobPlace::Gone : JobPlace::Other;
    return kept.known && info.st_dev == kept.device && info.st_ino == kept.inode ? JobPlace::Same
                                                                                  : JobPlace::Other;
}

int WriteBackJob(const KeptJob& kept, const std::string& target)
{
    if (!kept.hasText)
        return EIO;
    // Written whole under a name no scan takes, then linked in: link() never
    // replaces a name, and a reader never finds the job half written.
    const size_t slash = target.rfind('/');
    const std::string aside = target.substr(0, slash + 1) + ".zarn-spool.new";
    ::unlink(aside.c_str()); // left by a run that was killed: ours, under our lock
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kept.mode & 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    if (!WriteAll(fd, kept.text) || ::fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::link(aside.c_str(), target.c_str()) != 0)
        error = errno;
    ::unlink(aside.c_str());
    return error;
}

int MoveNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without RENAME_NOREPLACE: look first, then move.
    if (::access(to.c_str(), F_OK) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
