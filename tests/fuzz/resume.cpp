// What a rerun trusts for resuming: the record read back from the output
// file, and a reply head's byte range and validator.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "http/PartialReply.h"
#include "store/ResumeRecord.h"
#include "util/AsciiText.h"

namespace {

void CheckRecord(std::string_view data)
{
    const auto record = zarn::DecodeRecord(data);
    if (!record)
        return;
    FUZZ_CHECK(record->stored > 0 && record->stored < record->complete);
    FUZZ_CHECK(!zarn::HasControl(record->validator));
    FUZZ_CHECK(record->urlDigest.size() == 64);
    // What zarn writes back reads as the same record.
    const auto again = zarn::DecodeRecord(zarn::EncodeRecord(*record));
    FUZZ_CHECK(again && again->stored == record->stored && again->complete == record->complete
        && again->validator == record->validator && again->etag == record->etag
        && again->urlDigest == record->urlDigest && again->modified.tv_sec == record->modified.tv_sec
        && again->modified.tv_nsec == record->modified.tv_nsec);
}

void CheckHead(std::string_view data)
{
    const auto head = zarn::ParseReplyHead(data);
    if (!head)
        return;
    if (const auto range = zarn::ParseContentRange(*head))
        FUZZ_CHECK(range->first <= range->last && range->last < range->complete);
    if (const auto validator = zarn::StrongValidator(*head)) {
        // It goes back to the server in If-Range and into the record.
        FUZZ_CHECK(!validator->text.empty() && validator->text.size() <= zarn::kMaxValidator);
        FUZZ_CHECK(!zarn::HasControl(validator->text));
        FUZZ_CHECK(validator->text.find('\n') == std::string_view::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    CheckRecord(data);
    CheckHead(data);
    return 0;
}
