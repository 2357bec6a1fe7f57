/*
 * Maps errno values onto CFileException causes and wraps one read-only descriptor. Open closes any
 * earlier descriptor, opens the path non-blocking, optionally takes an exclusive lock, and on
 * failure closes the new descriptor and fills the caller's exception record instead of throwing.
 * Read loops until count bytes or end of file, waiting on the descriptor when it would block and
 * throwing a heap-allocated CFileException on timeout or error. RemoveIfStillNamed hands the open
 * descriptor and its name to zarn::RemoveIfSameFile and returns FALSE when that reports the name
 * now belongs to another file.
 */
#include "compat/CFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include "compat/FileLock.h"
#include "util/Descriptor.h"
#include "util/Wait.h"

int CFileException::OsErrorToCause(int err)
{
    switch (err) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return accessDenied;
    case EBADF:
        return invalidFile;
    case EBUSY:
        return sharingViolation;
    case ENOSPC:
    case EDQUOT:
        return diskFull;
    case EIO:
        return hardIO;
    // Unlisted errors such as EINVAL fall to genericException; 0 maps to none, the cause Open
    // keeps on success.
    default:
        return genericException;
    }
}

BOOL CFileException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const
{
    if (helpContext)
        *helpContext = 0;
    if (m_lOsError <= 0) {
        CopyErrorText("", buffer, maxLength);
        return FALSE;
    }
    CopyErrorText(std::strerror(static_cast<int>(m_lOsError)), buffer, maxLength);
    return TRUE;
}

CFile::~CFile()
{
    Close();
}

BOOL CFile::Open(const char* fileName, UINT openFlags, CFileException* error)
{
    Close();
    // Non-blocking, so that a FIFO without a writer hangs neither the open nor
    // the read; a regular file reads as ever.
    int fd = zarn::OpenToRead(fileName);
    int err = fd < 0 ? errno : 0;
    int cause = CFileException::OsErrorToCause(err);
    if (fd >= 0) {
        if ((openFlags & shareExclusive) != 0) {
            int lock = zarn::LockExclusive(fd, fileName);
            // kLockedByOther is reported as EWOULDBLOCK with lockViolation; any other nonzero lock
            // result is taken as an errno value, and zero leaves err at 0 so the open succeeds.
            err = lock == zarn::kLockedByOther ? EWOULDBLOCK : lock;
            cause = lock == zarn::kLockedByOther ? CFileException::lockViolation
                                                 : CFileException::OsErrorToCause(err);
        }
    }
    if (err != 0) {
        if (fd >= 0)
            ::close(fd);
        if (error) {
            error->m_lOsError = err;
            error->m_cause = cause;
            error->m_strFileName = fileName;
        }
        return FALSE;
    }
    m_fd = fd;
    m_strFileName = fileName;
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count)
{
    // Set at the first wait: a regular file never waits and reads no clock.
    std::optional<zarn::WaitClock::time_point> deadline;
    UINT done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = ::read(m_fd, out + done, count - done);
        if (n == 0)
            break;
        // The deadline is fixed at the first EAGAIN, so m_readWaitMs bounds the whole call rather
        // than each wait, however many partial reads come between.
        if (n < 0 && errno == EAGAIN) {
            if (!deadline)
                deadline = zarn::WaitClock::now() + std::chrono::milliseconds(m_readWaitMs);
            // WaitUntil returning false is treated the same as the deadline passing: both throw
            // timedOut with ETIMEDOUT.
            if (zarn::WaitClock::now() >= *deadline || !zarn::WaitUntil(m_fd, POLLIN, *deadline))
                throw new CFileException(CFileException::timedOut, ETIMEDOUT, m_strFileName);
            continue;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            throw new CFileException(CFileException::OsErrorToCause(err), err, m_strFileName);
        }
        done += static_cast<UINT>(n);
    }
    return done;
}

void CFile::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

BOOL CFile::RemoveIfStillNamed()
{
    const int result = m_fd < 0 ? EBADF : zarn::RemoveIfSameFile(m_fd, m_strFileName);
    if (result == zarn::kNamesAnotherFile)
        return FALSE;
    // Any other nonzero result is an errno value mapped to a cause; this exception carries no file
    // name.
    if (result != 0)
        throw new CFileException(CFileException::OsErrorToCause(result), result);
    return TRUE;
}
