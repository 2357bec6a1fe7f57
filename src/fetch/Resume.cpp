#include "fetch/Resume.h"

#include "auth/HttpAuth.h"
#include "compat/CString.h"
#include "http/PartialReply.h"
#include "url/Url.h"
#include "util/AsciiText.h"

namespace {

// Whether the reply's validator of the recorded kind, if it sends one, is the recorded one.
bool SameValidator(const zarn::HttpReplyHead& head, const zarn::ResumeRecord& record)
{
    const auto sent = head.FindAll(record.etag ? "ETag" : "Last-Modified");
    for (std::string_view value : sent)
        if (value != record.validator)
            return false;
    return true;
}

// The page's name in the record: line 1 with its password masked. zarn never
// sends a password from the URL, so the page is the same whatever it is; and
// a digest of it would let anyone who can read the output test guesses.
std::string UrlDigest(const CString& url)
{
    return zarn::Sha256Hex(zarn::RedactUrl(url.View()));
}

} // namespace

void CResumePlan::Look(const CString& url, const CString& outputPath, const CString& jobFile)
{
    const auto bytes = zarn::ReadRecordAt(outputPath);
    if (!bytes)
        return;
    m_dropRecord = true;
    const auto record = zarn::DecodeRecord(*bytes);
    // Another page's partial is never continued, nor a garbled record trusted.
    if (!record || record->urlDigest != UrlDigest(url))
        return;
    if (m_output.OpenPartial(outputPath, zarn::IdentifyFile(jobFile), *bytes, *record) == 0)
        m_record = *record;
}

std::string CResumePlan::RangeHeaders() const
{
    return "Range: bytes=" + std::to_string(m_record.stored) + "-\r\nIf-Range: " + m_record.validator + "\r\n";
}

bool CResumePlan::Continues(const zarn::HttpReplyHead& head, std::optional<std::uint64_t> bodyLength) const
{
    const auto range = zarn::ParseContentRange(head);
    const std::string* type = head.Find("Content-Type");
    if (!range || range->first != m_record.stored || range->complete != m_record.complete
        || range->last + 1 != m_record.complete)
        return false;
    if (bodyLength && *bodyLength != Rest())
        return false;
    // A multipart body carries the range inside its parts, not as the bytes themselves.
    if (type && zarn::EqualsNoCase(std::string_view(*type).substr(0, 10), "multipart/"))
        return false;
    return SameValidator(head, m_record);
}

std::optional<zarn::ResumeRecord> RecordFor(
    const CString& url, const zarn::HttpReplyHead& head, std::optional<std::uint64_t> bodyLength)
{
    const auto validator = zarn::StrongValidator(head);
    if (!validator || !bodyLength || *bodyLength == 0)
        return std::nullopt;
    zarn::ResumeRecord record;
    record.urlDigest = UrlDigest(url);
    record.etag = validator->isEtag;
    record.validator = validator->text;
    record.complete = *bodyLength;
    return record;
}
