// The netrc file that answers a 401 when no one is at the terminal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
        || what == "control character in a login" || what == "token longer than 4096 bytes"
        || what == "no value after \"machine\"" || what == "no value after \"login\""
        || what == "no value after \"password\"" || what == "no value after \"account\""
        || what == "no value after \"macdef\"");
}

std::string Lower(std::string_view word)
{
    std::string out(word);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A name as the lookup compares it: no brackets, no final dot, any case.
std::string Bare(std::string_view name)
{
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return Lower(name);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

struct Entry {
    bool isDefault = false;
    std::string name;
    std::optional<std::string> login;
    std::optional<std::string> password;
};

bool IsKeyword(std::string_view word)
{
    const std::string lower = Lower(word);
    return lower == "machine" || lower == "default" || lower == "login" || lower == "password"
        || lower == "account" || lower == "macdef";
}

// The entries of a text without quotes or macros, read the plain way: every
// keyword is a keyword, so an entry runs from its "machine" or "default" to
// the next one, and its values are the words after its own keywords (none
// where a keyword follows). Comment lines are left out.
std::vector<Entry> PlainEntries(std::string_view text, bool& valueMissing)
{
    std::vector<std::string_view> words;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::vector<std::string_view> line;
        for (std::size_t i = start; i < end;) {
            while (i < end && IsBlank(text[i]))
                ++i;
            const std::size_t from = i;
            while (i < end && !IsBlank(text[i]))
                ++i;
            if (i > from)
                line.push_back(text.substr(from, i - from));
        }
        if (line.empty() || line.front().front() != '#')
            words.insert(words.end(), line.begin(), line.end());
        start = end + 1;
    }
    std::vector<Entry> entries;
    valueMissing = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string keyword = Lower(words[i]);
        if (keyword == "default") {
            entries.push_back(Entry{true, {}, {}, {}});
            continue;
        }
        if (keyword != "machine" && keyword != "login" && keyword != "password" && keyword != "account")
            continue;
        if (i + 1 == words.size() || IsKeyword(words[i + 1])) {
            valueMissing = true;
            if (keyword == "machine")
                entries.push_back(Entry{false, {}, {}, {}});
            continue;
        }
        const std::string value(words[++i]);
        if (keyword == "machine")
            entries.push_back(Entry{false, value, {}, {}});
        else if (keyword == "login" && !entries.empty())
            entries.back().login = value;
        else if (keyword == "password" && !entries.empty())
            entries.back().password = value;
    }
    return entries;
}

// What a usable text must give for host: the first machine entry that names
// it, else the first default entry, and nothing from any other entry.
void CheckAgainstEntries(std::string_view text, std::string_view host, const zarn::NetrcOutcome& outcome,
    const zarn::Credentials& creds)
{
    bool valueMissing = false;
    const std::vector<Entry> entries = PlainEntries(text, valueMissing);
    const Entry* chosen = nullptr;
    for (const Entry& e : entries)
        if (!e.isDefault && Bare(e.name) == Bare(host) && !Bare(host).empty()) {
            chosen = &e;
            break;
        }
    for (const Entry& e : entries)
        if (chosen == nullptr && e.isDefault)
            chosen = &e;
    const bool found = chosen != nullptr && chosen->login && !chosen->login->empty() && chosen->password;
    FUZZ_CHECK(outcome.result == (found ? zarn::NetrcResult::Found : zarn::NetrcResult::NotFound));
    if (found) {
        FUZZ_CHECK(creds.user == *chosen->login);
        FUZZ_CHECK(creds.password == *chosen->password);
    }
    // A keyword where a value belongs makes the text unusable.
    FUZZ_CHECK(!valueMissing);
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

    // Every credential handed out comes from the entry that names the host
    // (or the default one). Checked where the plain reading is certain.
    const std::string lower = Lower(text);
    if (lower.find('"') == std::string::npos && lower.find("macdef") == std::string::npos)
        CheckAgainstEntries(text, "example.com", outcome, creds);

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
