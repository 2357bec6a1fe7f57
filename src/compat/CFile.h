#pragma once
// Unbuffered file in the manner of the class library's CFile: just the
// operations the job file needs.
#include "compat/CException.h"
#include "compat/CString.h"
#include "util/Timeouts.h"

class CFileException : public CException {
public:
    enum Cause {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
        timedOut, // ours: a read waited the longest wait for its writer (a pipe kept open)
    };

    CFileException(int cause = none, long osError = -1, const char* fileName = nullptr)
        : m_cause(cause)
        , m_lOsError(osError)
        , m_strFileName(fileName)
    {
    }

    static int OsErrorToCause(int err);
    // The system's text for m_lOsError (strerror).
    BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const override;

    int m_cause;
    long m_lOsError;
    CString m_strFileName;
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        shareExclusive = 0x0010, // an exclusive flock, held until Close; lockViolation when taken
    };

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Fills *error (when given) and returns FALSE on failure. With
    // shareExclusive, a file that is no longer at fileName once locked fails
    // as a missing one (ENOENT); on a file system that cannot lock, the file
    // opens unlocked.
    BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr);
    // Reads until count bytes or the end of the file; throws CFileException* on
    // failure. A pipe or terminal is waited for no longer than the read wait
    // in all (timedOut).
    UINT Read(void* buffer, UINT count);
    void SetReadWait(int ms) { m_readWaitMs = ms; }
    void Close();

    // Deletes the file by the name it was opened with, while that name still
    // leads to this open file. FALSE, leaving the name alone, when it now
    // leads to another file; throws CFileException* carrying the system's
    // error and no name on failure.
    BOOL RemoveIfStillNamed();

private:
    int m_fd = -1;
    CString m_strFileName;
    int m_readWaitMs = zarn::kDefaultTimeoutMs;
};
