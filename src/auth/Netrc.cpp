#include "auth/Netrc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/AsciiText.h"
#include "util/Descriptor.h"
#include "util/Outcomes.h"
#include "util/Secret.h"
#include "util/ShownText.h"

namespace zarn {

namespace {

bool IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view BareHost(std::string_view name)
{
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

bool SameHost(std::string_view a, std::string_view b)
{
    a = BareHost(a);
    b = BareHost(b);
    return !a.empty() && EqualsNoCase(a, b);
}

// Splits the text into tokens. A quoted token is unescaped into a buffer that
// is reserved once, so that no copy of a secret is left behind by a regrowth.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text)
        : m_text(text)
    {
        m_unquoted.reserve(kNetrcMaxToken);
    }
    ~Tokenizer() { WipeString(m_unquoted); }
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // False at the end of the text or on a fault (then Problem() is set).
    // The token stays valid until the next call.
    bool Next(std::string_view& token, bool& quoted)
    {
        for (;;) {
            while (m_pos < m_text.size() && IsSeparator(m_text[m_pos]))
                if (m_text[m_pos++] == '\n') {
                    ++m_line;
                    m_lineStart = true;
                }
            if (m_pos == m_text.size())
                return false;
            if (m_lineStart && m_text[m_pos] == '#') {
                SkipLine();
                continue;
            }
            m_lineStart = false;
            quoted = m_text[m_pos] == '"';
            return quoted ? Quoted(token) : Plain(token);
        }
    }

    // The lines of a macro: the rest of the current line, then every line up
    // to and including the next one that holds only blanks.
    void SkipMacro()
    {
        SkipLine();
        while (m_pos < m_text.size()) {
            ++m_pos; // the line end
            ++m_line;
            bool empty = true;
            while (m_pos < m_text.size() && m_text[m_pos] != '\n') {
                const char c = m_text[m_pos++];
                if (c != ' ' && c != '\t' && c != '\r')
                    empty = false;
            }
            if (empty)
                break;
        }
        m_lineStart = false;
    }

    const std::string& Problem() const { return m_problem; }

    bool Fail(const char* what) { return FailAt(m_line, what); }
    bool FailAt(unsigned line, const std::string& what)
    {
        m_problem = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    // The line of the token last returned.
    unsigned Line() const { return m_line; }

private:
    void SkipLine()
    {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n')
            ++m_pos;
    }

    bool Plain(std::string_view& token)
    {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && !IsSeparator(m_text[m_pos])) {
            if (IsAsciiControl(m_text[m_pos]))
                return Fail("control character outside quotes");
            if (m_pos - start == kNetrcMaxToken)
                return Fail("token longer than 4096 bytes");
            ++m_pos;
        }
        token = m_text.substr(start, m_pos - start);
        return true;
    }

    bool Quoted(std::string_view& token)
    {
        WipeString(m_unquoted);
        ++m_pos; // the opening quote
        for (;;) {
            if (m_pos == m_text.size() || m_text[m_pos] == '\n')
                return Fail("unclosed quote");
            char c = m_text[m_pos++];
            if (c == '"')
                break;
            const bool escaped = c == '\\';
            if (escaped) {
                if (m_pos == m_text.size() || m_text[m_pos] == '\n')
                    return Fail("unclosed quote");
                c = m_text[m_pos++];
            }
            if (IsControlButTab(c))
                return Fail("control character inside quotes; write it as \\n, \\r or \\t");
            if (escaped)
                c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            if (m_unquoted.size() == kNetrcMaxToken)
                return Fail("token longer than 4096 bytes");
            m_unquoted.push_back(c);
        }
        if (m_pos < m_text.size() && !IsSeparator(m_text[m_pos]))
            return Fail("no blank after a closing quote");
        token = m_unquoted;
        return true;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    unsigned m_line = 1;
    bool m_lineStart = true;
    std::string m_unquoted;
    std::string m_problem;
};

// Replaces a secret without leaving the old bytes in a freed buffer.
void Store(std::string& to, std::string_view value)
{
    WipeString(to);
    to.assign(value);
}

NetrcOutcome Unusable(std::string problem)
{
    NetrcOutcome outcome;
    outcome.result = NetrcResult::Unusable;
    outcome.problem = std::move(problem);
    return outcome;
}

enum class Keyword { None, Machine, Default, Login, Password, Account, Macdef };

constexpr const char* kKeywords[] = {"", "machine", "default", "login", "password", "account", "macdef"};

Keyword KeywordOf(std::string_view word)
{
    for (std::size_t i = 1; i < std::size(kKeywords); ++i)
        if (EqualsNoCase(word, kKeywords[i]))
            return static_cast<Keyword>(i);
    return Keyword::None;
}

const char* KeywordText(Keyword keyword)
{
    return kKeywords[static_cast<std::size_t>(keyword)];
}

// What one entry gave; "password" may give an empty one.
struct EntryCredentials {
    Credentials creds;
    bool hasPassword = false;
};

} // namespace

NetrcOutcome FindInNetrc(std::string_view text, std::string_view host, Credentials& creds)
{
    creds.Wipe();
    if (text.size() > kNetrcMaxBytes)
        return Unusable("larger than 65536 bytes");

    Tokenizer tokens(text);
    EntryCredentials machine;  // the first machine entry naming host
    EntryCredentials fallback; // the first default entry
    bool machineSeen = false;
    bool defaultSeen = false;
    EntryCredentials* entry = nullptr; // where the current entry's words go, if anywhere

    std::string_view token;
    bool quoted = false;
    while (tokens.Next(token, quoted)) {
        // A quoted word is never a keyword: it can only be a value.
        if (quoted)
            continue;
        const Keyword keyword = KeywordOf(token);
        if (keyword == Keyword::None)
            continue;
        if (keyword == Keyword::Default) {
            entry = defaultSeen ? nullptr : &fallback;
            defaultSeen = true;
            continue;
        }
        // Every other keyword takes the next word as its value. A keyword in
        // its place means a value is missing: read on, the words would shift
        // and hand one entry's secrets to another, so the file is not used.
        const unsigned line = tokens.Line();
        const bool hasValue = tokens.Next(token, quoted);
        if (!tokens.Problem().empty())
            break;
        if (!hasValue || (!quoted && KeywordOf(token) != Keyword::None)) {
            tokens.FailAt(line, std::string("no value after \"") + KeywordText(keyword) + "\"");
            break;
        }
        switch (keyword) {
        case Keyword::Machine:
            entry = !machineSeen && SameHost(token, host) ? &machine : nullptr;
            machineSeen = machineSeen || entry != nullptr;
            break;
        case Keyword::Login:
            if (HasControl(token)) {
                tokens.Fail("control character in a login");
                break;
            }
            if (entry)
                Store(entry->creds.user, token);
            break;
        case Keyword::Password:
            if (entry) {
                Store(entry->creds.password, token);
                entry->hasPassword = true;
            }
            break;
        case Keyword::Macdef:
            tokens.SkipMacro();
            break;
        default: // account: its value is not used
            break;
        }
        if (!tokens.Problem().empty())
            break;
    }
    if (!tokens.Problem().empty())
        return Unusable(tokens.Problem());

    const EntryCredentials& chosen = machineSeen ? machine : fallback;
    if (chosen.creds.user.empty() || !chosen.hasPassword)
        return {};
    creds.user.assign(chosen.creds.user);
    creds.password.assign(chosen.creds.password);
    return {NetrcResult::Found, {}};
}

std::string NetrcPath(const char* netrcSetting, const char* homeSetting)
{
    if (netrcSetting && *netrcSetting)
        return netrcSetting;
    std::string home = homeSetting ? homeSetting : "";
    if (home.empty()) {
        // cron and services may start without HOME.
        const passwd* user = getpwuid(geteuid());
        if (user && user->pw_dir)
            home = user->pw_dir;
    }
    if (home.empty())
        return {};
    if (home.back() != '/')
        home += '/';
    return home + ".netrc";
}

namespace {

// Closes the descriptor and wipes the buffer on every way out.
struct OpenFile {
    int fd = -1;
    std::string bytes;
    ~OpenFile()
    {
        WipeString(bytes);
        if (fd >= 0)
            close(fd);
    }
};

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

NetrcOutcome LookUpNetrcFile(
    const std::string& path, std::string_view host, Credentials& creds, bool mustExist)
{
    creds.Wipe();
    OpenFile file;
    // A FIFO put in its place must not hold the run up at open.
    file.fd = OpenToRead(path.c_str());
    if (file.fd < 0) {
        if (errno == ENOENT && !mustExist)
            return {};
        return Unusable(std::string("cannot open: ") + std::strerror(errno));
    }
    // The descriptor, not the name: what is checked is what is read.
    struct stat info;
    if (fstat(file.fd, &info) != 0)
        return Unusable(std::string("cannot read: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return Unusable("not a regular file");
    if (info.st_uid != geteuid())
        return Unusable("owned by another user");
    if ((info.st_mode & 066) != 0)
        return Unusable("mode " + ModeText(info.st_mode) + " lets group or others read or write it");
    if (info.st_size > static_cast<off_t>(kNetrcMaxBytes))
        return Unusable("larger than 65536 bytes");

    // One byte more than allowed tells a file that grew since fstat.
    file.bytes.resize(kNetrcMaxBytes + 1);
    std::size_t length = 0;
    while (length < file.bytes.size()) {
        const ssize_t n = read(file.fd, file.bytes.data() + length, file.bytes.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Unusable(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    return FindInNetrc(std::string_view(file.bytes.data(), length), host, creds);
}

bool CredentialsFromNetrc(std::string_view host, Credentials& creds, std::string* usedPath)
{
    const char* named = std::getenv("NETRC");
    const std::string path = NetrcPath(named, std::getenv("HOME"));
    if (path.empty())
        return false;
    // A file named on purpose that is missing is a mistake worth telling.
    const NetrcOutcome outcome = LookUpNetrcFile(path, host, creds, named && *named);
    if (outcome.result == NetrcResult::Unusable) {
        // The name comes from the environment: shown by the rule for outside text.
        const std::string line = OutcomeText(Outcome::NetrcNotUsed, {ShownText(path), outcome.problem});
        std::fputs(line.c_str(), stderr);
    }
    if (outcome.result != NetrcResult::Found)
        return false;
    if (usedPath)
        *usedPath = path;
    return true;
}

} // namespace zarn
