// The authentication challenges of a 401 reply, and the answer to the one chosen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "util/AsciiText.h"
#include "auth/HttpAuth.h"

namespace {

// Held parameters are bounded and never carry a byte that could end a header line.
void CheckParam(const std::string& value)
{
    FUZZ_CHECK(value.size() <= 1024);
    for (char c : value)
        FUZZ_CHECK(!zarn::IsAsciiControl(c) || c == '\t');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One WWW-Authenticate value per line, as the head parser hands them on.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> values;
    while (true) {
        const std::size_t lf = text.find('\n');
        values.push_back(text.substr(0, lf));
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }

    const auto challenges = zarn::ParseChallenges(values);
    FUZZ_CHECK(challenges.size() <= 16);
    for (const auto& ch : challenges) {
        FUZZ_CHECK(zarn::IsToken(ch.scheme) && zarn::ToLowerAscii(ch.scheme) == ch.scheme);
        for (const std::string* value : {&ch.realm, &ch.nonce, &ch.opaque, &ch.algorithm, &ch.qop})
            CheckParam(*value);
    }

    const zarn::AuthChallenge* chosen = zarn::ChooseChallenge(challenges);
    if (chosen == nullptr)
        return 0;
    FUZZ_CHECK(chosen >= challenges.data() && chosen < challenges.data() + challenges.size());
    FUZZ_CHECK(chosen->scheme == "digest" || chosen->scheme == "basic");
    if (chosen->scheme != "digest")
        return 0;

    const zarn::DigestInput input{"alice", "secret", "GET", "/private/page?x=1", "0a4f113b", 1};
    const std::string answer = zarn::DigestAuthorization(*chosen, input);
    FUZZ_CHECK(!answer.empty()); // a chosen Digest challenge is one we can answer
    for (char c : answer)
        FUZZ_CHECK(!zarn::IsAsciiControl(c) || c == '\t');
    FUZZ_CHECK(answer.starts_with("Digest username=\""));
    return 0;
}
