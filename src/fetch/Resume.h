#pragma once
// Resuming a cut body: the partial output of this job's page, found before
// the request; the rest asked for with Range and If-Range; a 206 taken only
// when it continues exactly that partial; and, for a new body that can be
// resumed, the record kept beside it while it is written.
#include <cstdint>
#include <optional>
#include <string>

#include "inet/HttpFile.h"
#include "store/OutputFile.h"

class CString;

class CResumePlan {
public:
    // Looks for a partial of url at outputPath that zarn recorded, never the
    // job file; when it is one, keeps it open for the download stage. Costs
    // one call when the output holds no record.
    void Look(const CString& url, const CString& outputPath, const CString& jobFile);

    // A partial is open: the request asks for the rest of it.
    bool Offered() const { return m_output.IsOpen(); }
    // "Range: bytes=N-" and "If-Range: validator" lines, each ended by CR LF.
    std::string RangeHeaders() const;
    // Whether a 206 continues the partial byte for byte: its one range starts
    // at the recorded count and ends with the recorded length, its body
    // (bodyLength, when framed by a length) is that range, and any validator
    // it names is the recorded one.
    bool Continues(const zarn::HttpReplyHead& head, std::optional<std::uint64_t> bodyLength) const;
    // The reply continues the partial: the download stage appends.
    void TakeContinuation() { m_continuing = true; }

    bool Continuing() const { return m_continuing; }
    // The bytes a continuing body must bring, no more and no fewer.
    std::uint64_t Rest() const { return m_record.complete - m_record.stored; }
    // The open partial, for Append or Restart; or null when none was offered.
    zarn::OutputFile* Partial() { return Offered() ? &m_output : nullptr; }
    // The output carries a record that is of no use: it goes when the output is created.
    bool DropRecord() const { return m_dropRecord; }

private:
    zarn::OutputFile m_output;
    zarn::ResumeRecord m_record;
    bool m_dropRecord = false;
    bool m_continuing = false;
};

// The record to keep while the body of this 200 reply is written, when it
// can be resumed: a strong validator and a length. Empty otherwise.
std::optional<zarn::ResumeRecord> RecordFor(
    const CString& url, const zarn::HttpReplyHead& head, std::optional<std::uint64_t> bodyLength);
