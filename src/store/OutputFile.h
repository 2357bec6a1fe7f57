#pragma once
// Buffered write-only file for a downloaded body, made durable before the
// job is acknowledged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "store/ResumeRecord.h"

namespace zarn {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

// The folder that holds the directory entry of the file at path, links resolved.
std::string FolderOfFile(const char* path);

// The identity of the file at path, following links; unknown when it cannot be examined.
FileIdentity IdentifyFile(const char* path);

class OutputFile {
public:
    static constexpr int kIsForbiddenFile = -1;
    static constexpr int kNotThePartial = -2;

    OutputFile() = default;
    ~OutputFile(); // writes what is buffered (best effort) and closes
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates path, or cuts it to zero length, for writing. Refuses a file
    // that is `forbidden` (by any path or link to it) before changing it.
    // Returns 0, an errno value, or kIsForbiddenFile. dropRecord: the file
    // carries a resume record, which goes with the bytes it described.
    int Create(const char* path, const FileIdentity& forbidden, bool dropRecord = false);

    // Opens the partial output at path without changing it, when it is the
    // one `record` describes: a regular file of this run's user that still
    // carries exactly recordBytes, at least record.stored bytes long, modified last at
    // record.modified. Returns 0, an errno value, kIsForbiddenFile or
    // kNotThePartial. Then either Append or Restart.
    int OpenPartial(const char* path, const FileIdentity& forbidden, std::string_view recordBytes,
        const ResumeRecord& record);
    // Writes on after the recorded bytes, cutting off any the record does not
    // vouch for; the record is kept up to date from here on. 0, an errno
    // value, or kNotThePartial when the file changed since OpenPartial or
    // its path no longer leads to it.
    int Append();
    // Cuts the partial to zero length and drops its record: the page is
    // written afresh. 0 or an errno value.
    int Restart();
    // Keeps `record` on the file after each write from now on, so that a cut
    // body can resume; record.stored counts from the file's start.
    void KeepRecord(ResumeRecord record);
    // Whether the path it was opened by still leads to it: a file moved away
    // or replaced since is no longer the output.
    bool StillNamed() const;
    // Closes the file as it is, writing nothing: a partial left alone.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Room for up to length bytes at the end of the buffer, which is emptied
    // first when it has less. The body is read straight into it, so that no
    // copy stands between the reply and the file. Null after a failure.
    char* Reserve(size_t length);
    // Takes length bytes that were put into the room Reserve gave.
    void Advance(size_t length) { m_used += length; }
    // 0, or the errno value of the first failure.
    int Error() const { return m_error; }

    // Writes the rest, drops the resume record, puts data and directory entry
    // on disk (a regular file only), closes. Returns 0 or an errno value.
    int Commit();

private:
    // Opens path for writing without changing it, creating it when create
    // is O_CREAT; st describes it.
    int Open(const char* path, const FileIdentity& forbidden, int create, struct stat& st);
    // record: update the resume record after the write.
    int Flush(bool record);
    void UpdateRecord();

    int m_fd = -1;
    bool m_regular = false;
    int m_error = 0;
    const char* m_path = nullptr;
    size_t m_used = 0;
    char* m_buffer = nullptr;
    std::uint64_t m_written = 0; // bytes in the file before the buffer's
    std::uint64_t m_partialSize = 0; // the partial's size when it was opened
    std::optional<ResumeRecord> m_record; // kept up to date after each write
    bool m_recordOnFile = false;          // the file may carry a record, to drop once complete
};

} // namespace zarn
