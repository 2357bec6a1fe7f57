#include "store/OutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "util/Descriptor.h"

namespace zarn {

namespace {

// Large enough that a big body costs few write calls, small enough to stay
// out of the memory budget; chosen by measurement with the benchmark.
constexpr size_t kBufferSize = 128 * 1024;

// Puts the directory entry of the file open as fd on disk, by syncing its
// folder. A folder that cannot be opened (a write-only drop box, mode 0333)
// leaves the file system that holds the file: syncing all of it syncs the
// entry too.
int SyncEntry(const char* path, int fd)
{
    const std::string dir = FolderOfFile(path);
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return ::syncfs(fd) == 0 ? 0 : errno;
    int err = ::fsync(dirFd) == 0 ? 0 : errno;
    ::close(dirFd);
    // Some file systems cannot sync a directory; the file's own data is on disk.
    return err == EINVAL || err == EROFS ? 0 : err;
}

} // namespace

std::string FolderOfFile(const char* path)
{
    // Through a link the entry was made beside the link's target, not beside the link.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    std::string_view full(resolved ? resolved.get() : path);
    size_t slash = full.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return std::string(full.substr(0, slash == 0 ? 1 : slash));
}

FileIdentity IdentifyFile(const char* path)
{
    struct stat st { };
    if (::stat(path, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, true};
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0) {
        // Failure path: keep the bytes that did arrive.
        if (m_error == 0)
            Flush();
        ::close(m_fd);
    }
    delete[] m_buffer;
}

int OutputFile::Create(const char* path, const FileIdentity& forbidden)
{
    m_path = path;
    // Opened without O_TRUNC, so that a forbidden file is seen before it is cut;
    // and non-blocking, so that a FIFO without a reader fails (ENXIO) instead of hanging.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return errno;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int err = errno;
        ::close(fd);
        return err;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return err;
    }
    if (forbidden.known && st.st_dev == forbidden.device && st.st_ino == forbidden.inode) {
        ::close(fd);
        return kIsForbiddenFile;
    }
    m_regular = S_ISREG(st.st_mode);
    if (m_regular && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return err;
    }
    m_fd = fd;
    m_buffer = new char[kBufferSize];
    return 0;
}

char* OutputFile::Reserve(size_t length)
{
    if (m_error != 0 || length > kBufferSize)
        return nullptr;
    if (kBufferSize - m_used < length && Flush() != 0)
        return nullptr;
    return m_buffer + m_used;
}

int OutputFile::Flush()
{
    if (m_used > 0 && m_error == 0)
        m_error = WriteAll(m_fd, m_buffer, m_used);
    m_used = 0;
    return m_error;
}

int OutputFile::Commit()
{
    if (m_fd < 0)
        return EBADF;
    if (Flush() == 0 && m_regular && ::fdatasync(m_fd) != 0)
        m_error = errno;
    // Before the close: the fallback needs the file's own descriptor.
    if (m_error == 0 && m_regular)
        m_error = SyncEntry(m_path, m_fd);
    int closeResult = ::close(m_fd);
    m_fd = -1;
    if (m_error == 0 && closeResult != 0)
        m_error = errno;
    return m_error;
}

} // namespace zarn
