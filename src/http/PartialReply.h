#pragma once
// What a reply offers for resuming a cut body: its strong validator, and the
// one byte range a 206 carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/HttpHead.h"

namespace zarn {

// The longest validator kept: it is stored with the partial and sent back.
constexpr size_t kMaxValidator = 256;

struct Validator {
    bool isEtag = false;
    std::string text; // the ETag with its quotes, or the Last-Modified date, as received
};

// The reply's strong validator (RFC 9110 8.8): an ETag that is not weak,
// else a Last-Modified at least a second before the reply's Date. Empty when
// there is none, or more than one of a kind, or one that is malformed.
std::optional<Validator> StrongValidator(const HttpReplyHead& head);

// Seconds since the epoch of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
// The two obsolete forms are left out: a date that cannot be compared only
// makes a Last-Modified weak.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t complete = 0;
};

// The single byte range of a 206 ("bytes first-last/complete", first <= last
// < complete). Empty for anything else: no Content-Range or more than one, an
// unknown complete length, another unit, a multipart reply.
std::optional<ContentRange> ParseContentRange(const HttpReplyHead& head);

} // namespace zarn
