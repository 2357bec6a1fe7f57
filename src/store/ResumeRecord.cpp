/*
 * Turns a ResumeRecord into fixed lines of text and back, and moves those bytes to and from the
 * file's extended attribute. EncodeRecord's output is what WriteRecord stores; ReadRecordAt or
 * ReadRecordOf fetch it again for DecodeRecord, which accepts only that exact layout.
 */
#include "store/ResumeRecord.h"

#include <cerrno>
#include <sys/xattr.h>

#include "util/AsciiText.h"
#include "util/Decimal.h"

namespace zarn {

namespace {

constexpr std::string_view kMagic = "zarn-partial 1\n";

// The next line of rest, without its LF; empty when there is no LF.
std::optional<std::string_view> TakeLine(std::string_view& rest)
{
    // The line is cut at the first LF, so a field can never contain one.
    const size_t lf = rest.find('\n');
    if (lf == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    return line;
}

// A failed getxattr call, including one whose value overflows the buffer, returns -1, and so
// yields no bytes at all.
std::optional<std::string> Bytes(ssize_t n, const char* buffer)
{
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace

std::string EncodeRecord(const ResumeRecord& record)
{
    std::string text(kMagic);
    text += std::to_string(record.stored) + "\n";
    text += std::to_string(record.complete) + "\n";
    // The nanoseconds are written without zero padding, so 17 s and 5 ns gives "17.5", and
    // decoding reads the fraction back as 5 ns.
    text += std::to_string(record.modified.tv_sec) + "." + std::to_string(record.modified.tv_nsec) + "\n";
    // The validator's kind takes its line's first byte, so an ETag "x" becomes the line "Ex".
    text += record.etag ? "E" : "L";
    text += record.validator + "\n";
    text += record.urlDigest + "\n";
    return text;
}

std::optional<ResumeRecord> DecodeRecord(std::string_view bytes)
{
    // A prefix check on the magic line rejects any other format before any field is parsed.
    if (bytes.size() > kMaxResumeRecord || bytes.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    std::string_view rest = bytes.substr(kMagic.size());
    const auto stored = TakeLine(rest);
    const auto complete = TakeLine(rest);
    const auto modified = TakeLine(rest);
    const auto validator = TakeLine(rest);
    const auto urlDigest = TakeLine(rest);
    // After the fifth line, any further byte or an unterminated tail rejects the record, as does a
    // digest that is not 64 lower-case hex characters.
    if (!stored || !complete || !modified || !validator || validator->size() < 2 || !urlDigest
        || urlDigest->size() != 64 || urlDigest->find_first_not_of("0123456789abcdef") != std::string_view::npos
        || !rest.empty())
        return std::nullopt;
    ResumeRecord record;
    const auto storedValue = ParseDecimal(*stored);
    const auto completeValue = ParseDecimal(*complete);
    const size_t dot = modified->find('.');
    const auto seconds = ParseDecimal(modified->substr(0, dot));
    // No dot: no digits after it, which ParseDecimal refuses.
    const auto nanoseconds = ParseDecimal(dot == std::string_view::npos ? std::string_view() : modified->substr(dot + 1));
    const char kind = validator->front();
    // A record with stored 0, or with stored equal to complete, has nothing to resume and is
    // refused.
    if (!storedValue || !completeValue || *storedValue == 0 || *storedValue >= *completeValue || !seconds || !nanoseconds
        || *nanoseconds > 999999999 || (kind != 'E' && kind != 'L') || HasControl(validator->substr(1)))
        return std::nullopt;
    record.stored = *storedValue;
    record.complete = *completeValue;
    record.modified.tv_sec = static_cast<time_t>(*seconds);
    record.modified.tv_nsec = static_cast<long>(*nanoseconds);
    record.etag = kind == 'E';
    record.validator = std::string(validator->substr(1));
    record.urlDigest = std::string(*urlDigest);
    return record;
}

std::optional<std::string> ReadRecordAt(const char* path)
{
    char buffer[kMaxResumeRecord];
    return Bytes(::getxattr(path, kResumeAttribute, buffer, sizeof buffer), buffer);
}

std::optional<std::string> ReadRecordOf(int fd)
{
    char buffer[kMaxResumeRecord];
    return Bytes(::fgetxattr(fd, kResumeAttribute, buffer, sizeof buffer), buffer);
}

// Flags 0 create or replace the attribute, so each write overwrites the previous record.
int WriteRecord(int fd, std::string_view bytes)
{
    return ::fsetxattr(fd, kResumeAttribute, bytes.data(), bytes.size(), 0) == 0 ? 0 : errno;
}

void DropRecord(int fd)
{
    // Gone already, or never kept by this file system: the same to the caller.
    (void)::fremovexattr(fd, kResumeAttribute);
}

} // namespace zarn
