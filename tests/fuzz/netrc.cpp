// The netrc file that answers a 401 when no one is at the terminal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "util/AsciiText.h"
#include "auth/Netrc.h"

namespace {

bool HasBlankOrControl(std::string_view s)
{
    for (char c : s)
        if (c == ' ' || zarn::IsAsciiControl(c))
            return true;
    return false;
}

// The problem is one of our own fixed texts, never a piece of the file.
void CheckProblem(const std::string& problem, std::string_view text)
{
    FUZZ_CHECK(!problem.empty());
    if (problem == "larger than 65536 bytes") {
        FUZZ_CHECK(text.size() > zarn::kNetrcMaxBytes);
        return;
    }
    FUZZ_CHECK(problem.starts_with("line "));
    const std::size_t colon = problem.find(": ");
    FUZZ_CHECK(colon != std::string::npos);
    unsigned line = 0;
    for (char c : std::string_view(problem).substr(5, colon - 5)) {
        FUZZ_CHECK(zarn::IsAsciiDigit(c));
        line = line * 10 + static_cast<unsigned>(c - '0');
    }
    std::size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    FUZZ_CHECK(line >= 1 && line <= lines);
    const std::string_view what = std::string_view(problem).substr(colon + 2);
    FUZZ_CHECK(what == "unclosed quote" || what == "no blank after a closing quote"
        || what == "control character outside quotes"
        || what == "control character inside quotes; write it as \\n, \\r or \\t"
        || what == "control character in a login" || what == "token longer than 4096 bytes");
}

// The value written back as a quoted token.
std::string Quoted(std::string_view value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zarn::Credentials creds;
    const zarn::NetrcOutcome outcome = zarn::FindInNetrc(text, "example.com", creds);

    if (outcome.result == zarn::NetrcResult::Unusable) {
        CheckProblem(outcome.problem, text);
        FUZZ_CHECK(creds.user.empty() && creds.password.empty());
        return 0;
    }
    FUZZ_CHECK(outcome.problem.empty());
    FUZZ_CHECK(text.size() <= zarn::kNetrcMaxBytes);

    // Case and a final dot never change the answer.
    zarn::Credentials other;
    const zarn::NetrcOutcome same = zarn::FindInNetrc(text, "EXAMPLE.Com.", other);
    FUZZ_CHECK(same.result == outcome.result);
    FUZZ_CHECK(other.user == creds.user && other.password == creds.password);

    if (outcome.result != zarn::NetrcResult::Found) {
        FUZZ_CHECK(creds.user.empty() && creds.password.empty());
        return 0;
    }
    FUZZ_CHECK(!creds.user.empty());
    FUZZ_CHECK(creds.user.size() <= zarn::kNetrcMaxToken && creds.password.size() <= zarn::kNetrcMaxToken);
    for (char c : creds.user)
        FUZZ_CHECK(!zarn::IsAsciiControl(c)); // it goes into a header line as it is
    if (text.find('"') == std::string_view::npos) {
        // Without quotes a value is a word of the file, as it stands there.
        FUZZ_CHECK(!HasBlankOrControl(creds.user) && !HasBlankOrControl(creds.password));
        FUZZ_CHECK(text.find(creds.user) != std::string_view::npos);
        FUZZ_CHECK(text.find(creds.password) != std::string_view::npos);
    }

    // Written back quoted, the values read the same: only \t, \n and \r can
    // have come from quotes, and the limit counts bytes after unquoting.
    const std::string again
        = "machine example.com login " + Quoted(creds.user) + " password " + Quoted(creds.password) + "\n";
    zarn::Credentials reread;
    const zarn::NetrcOutcome back = zarn::FindInNetrc(again, "example.com", reread);
    FUZZ_CHECK(back.result == zarn::NetrcResult::Found);
    FUZZ_CHECK(reread.user == creds.user && reread.password == creds.password);
    return 0;
}
