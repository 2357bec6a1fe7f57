#pragma once
// Buffered write-only file for a downloaded body, made durable before the
// job is acknowledged.
#include <cstddef>
#include <string>
#include <sys/types.h>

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

    OutputFile() = default;
    ~OutputFile(); // writes what is buffered (best effort) and closes
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates path, or cuts it to zero length, for writing. Refuses a file
    // that is `forbidden` (by any path or link to it) before changing it.
    // Returns 0, an errno value, or kIsForbiddenFile.
    int Create(const char* path, const FileIdentity& forbidden);

    // Room for up to length bytes at the end of the buffer, which is emptied
    // first when it has less. The body is read straight into it, so that no
    // copy stands between the reply and the file. Null after a failure.
    char* Reserve(size_t length);
    // Takes length bytes that were put into the room Reserve gave.
    void Advance(size_t length) { m_used += length; }
    // 0, or the errno value of the first failure.
    int Error() const { return m_error; }

    // Writes the rest, puts data and directory entry on disk (a regular file
    // only), closes. Returns 0 or an errno value.
    int Commit();

private:
    int Flush();

    int m_fd = -1;
    bool m_regular = false;
    int m_error = 0;
    const char* m_path = nullptr;
    size_t m_used = 0;
    char* m_buffer = nullptr;
};

} // namespace zarn
