#pragma once
// The record that lets a cut body resume: which page the partial output
// holds and how much of it is known to be on disk. It lives in an extended
// attribute of the output file, so that it goes wherever the file's inode
// goes and with it: a file replaced, or copied without its attributes, has
// none; a copy that keeps attributes and times (cp -a) keeps it with the
// bytes and time it describes.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// The attribute's name; documented for users who want to look.
constexpr const char* kResumeAttribute = "user.zarn.partial";
// Room for the URL's digest, a validator and the numbers.
constexpr size_t kMaxResumeRecord = 1024;

struct ResumeRecord {
    // Lower-case hex SHA-256 of line 1's exact bytes, its password masked as
    // the "URL is:" line shows it: the same page, without a password in the
    // URL, or a way to test guesses at it, on a file others may read.
    std::string urlDigest;
    bool etag = false;     // the validator is an ETag, else a Last-Modified date
    std::string validator; // as the server sent it; no line end
    std::uint64_t complete = 0; // the whole body's length
    std::uint64_t stored = 0;   // bytes known to be in the file, from its start
    timespec modified{};        // the file's modification time after the write that stored them
};

// The record as stored, and back. Decoding refuses anything that is not
// exactly what EncodeRecord makes, with stored < complete.
std::string EncodeRecord(const ResumeRecord& record);
std::optional<ResumeRecord> DecodeRecord(std::string_view bytes);

// The record's bytes on the file at path (links followed) or open as fd;
// empty when there is none, it is too long, or the file system keeps no
// such attributes.
std::optional<std::string> ReadRecordAt(const char* path);
std::optional<std::string> ReadRecordOf(int fd);
// 0 or an errno value.
int WriteRecord(int fd, std::string_view bytes);
void DropRecord(int fd);

} // namespace zarn
