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
            Flush(true);
        ::close(m_fd);
    }
    delete[] m_buffer;
}

int OutputFile::Open(const char* path, const FileIdentity& forbidden, int create, struct stat& st)
{
    m_path = path;
    // Opened without O_TRUNC, so that a forbidden file is seen before it is cut;
    // and non-blocking, so that a FIFO without a reader fails (ENXIO) instead of hanging.
    int fd = ::open(path, O_WRONLY | create | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return errno;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return err;
    }
    if (forbidden.known && st.st_dev == forbidden.device && st.st_ino == forbidden.inode) {
        ::close(fd);
        return kIsForbiddenFile;
    }
    m_regular = S_ISREG(st.st_mode);
    m_fd = fd;
    m_buffer = new char[kBufferSize];
    return 0;
}

int OutputFile::Create(const char* path, const FileIdentity& forbidden, bool dropRecord)
{
    struct stat st { };
    if (int err = Open(path, forbidden, O_CREAT, st))
        return err;
    m_recordOnFile = dropRecord;
    return st.st_size != 0 || dropRecord ? Restart() : 0;
}

int OutputFile::OpenPartial(
    const char* path, const FileIdentity& forbidden, std::string_view recordBytes, const ResumeRecord& record)
{
    struct stat st { };
    // Never created here: a partial that is gone is no partial.
    if (int err = Open(path, forbidden, 0, st))
        return err;
    // Read again on the file now open: the one looked at by name may have been replaced since.
    const auto onFile = ReadRecordOf(m_fd);
    // A partial written over by another program, or cut short, is not appended
    // to; nor one another user owns, who could have written it and its record.
    if (!m_regular || st.st_uid != ::geteuid() || !onFile || *onFile != recordBytes || static_cast<std::uint64_t>(st.st_size) < record.stored
        || st.st_mtim.tv_sec != record.modified.tv_sec || st.st_mtim.tv_nsec != record.modified.tv_nsec) {
        ::close(m_fd);
        m_fd = -1;
        delete[] m_buffer;
        m_buffer = nullptr;
        return kNotThePartial;
    }
    m_recordOnFile = true;
    m_record = record;
    m_partialSize = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int OutputFile::Append()
{
    // The rest was asked for a while ago (a prompt may have waited for
    // minutes): a partial written since is no longer the one it continues.
    struct stat st { };
    if (::fstat(m_fd, &st) != 0)
        return errno;
    if (static_cast<std::uint64_t>(st.st_size) != m_partialSize || st.st_mtim.tv_sec != m_record->modified.tv_sec
        || st.st_mtim.tv_nsec != m_record->modified.tv_nsec || !StillNamed())
        return kNotThePartial;
    const auto stored = static_cast<off_t>(m_record->stored);
    m_written = m_record->stored;
    // Bytes past the recorded count were written after the record's last
    // update (a kill between the two): only the record vouches for bytes.
    // The cut moves the file's time, so the record follows at once.
    if (m_partialSize > m_record->stored) {
        if (::ftruncate(m_fd, stored) != 0)
            return errno;
        UpdateRecord();
    }
    return ::lseek(m_fd, stored, SEEK_SET) < 0 ? errno : 0;
}

int OutputFile::Restart()
{
    m_record.reset();
    if (m_regular && ::ftruncate(m_fd, 0) != 0)
        return errno;
    if (m_recordOnFile)
        DropRecord(m_fd);
    m_recordOnFile = false;
    m_written = 0;
    return 0;
}

bool OutputFile::StillNamed() const
{
    struct stat open { };
    struct stat named { };
    return ::fstat(m_fd, &open) == 0 && ::stat(m_path, &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

void OutputFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_used = 0;
}

void OutputFile::KeepRecord(ResumeRecord record)
{
    if (m_regular)
        m_record = std::move(record);
}

void OutputFile::UpdateRecord()
{
    struct stat st { };
    m_record->stored = m_written;
    // Without a record on disk a rerun starts from 0, as it would have anyway.
    if (::fstat(m_fd, &st) != 0) {
        m_record.reset();
        return;
    }
    m_record->modified = st.st_mtim;
    if (WriteRecord(m_fd, EncodeRecord(*m_record)) != 0) {
        m_record.reset();
        return;
    }
    m_recordOnFile = true;
}

char* OutputFile::Reserve(size_t length)
{
    if (m_error != 0 || length > kBufferSize)
        return nullptr;
    if (kBufferSize - m_used < length && Flush(true) != 0)
        return nullptr;
    return m_buffer + m_used;
}

int OutputFile::Flush(bool record)
{
    if (m_used > 0 && m_error == 0) {
        m_error = WriteAll(m_fd, m_buffer, m_used);
        if (m_error == 0) {
            m_written += m_used;
            if (record && m_record)
                UpdateRecord();
        }
    }
    m_used = 0;
    return m_error;
}

int OutputFile::Commit()
{
    if (m_fd < 0)
        return EBADF;
    // The page is whole: no record may offer it for resuming.
    if (Flush(false) == 0 && m_recordOnFile)
        DropRecord(m_fd);
    if (m_error == 0 && m_regular && ::fdatasync(m_fd) != 0)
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
