#pragma once
// Credentials for a 401 from the netrc file that curl, wget and ftp read, so
// that a run without a terminal can still log in.
//
// The text is tokens separated by blanks and line ends. "machine NAME" and
// "default" start an entry; "login X", "password X" and "account X" belong
// to the entry before them (a repeated one replaces the earlier); "macdef
// NAME" skips the rest of its line and the lines after it up to an empty one.
// Keywords are matched without regard to case; other words are ignored. A
// token may be quoted as curl allows: "a b" with \" \\ \n \r \t inside. A
// line whose first word starts with # is a comment. A keyword where a value
// belongs (or the end of the text there) is a missing value, a fault like any
// other: read on, the words would shift and one entry would take the next
// one's login and password.
//
// The first machine entry naming the host decides, even when it lacks a
// login or a password; a default entry counts only when no machine entry
// names the host, wherever it stands. Names are compared without regard to
// case, without a final dot and without brackets around an IPv6 address; a
// port plays no part.
#include <cstddef>
#include <string>
#include <string_view>

#include "auth/Credentials.h"

namespace zarn {

inline constexpr std::size_t kNetrcMaxBytes = 64 * 1024;
inline constexpr std::size_t kNetrcMaxToken = 4 * 1024;

enum class NetrcResult {
    Found,    // creds hold the entry's login and password
    NotFound, // no entry for the host, or its entry lacks a login or password
    Unusable, // the file is not used at all; problem says why
};

struct NetrcOutcome {
    NetrcResult result = NetrcResult::NotFound;
    // One line without the file's name, never a byte of its content:
    // "line 3: unclosed quote", "mode 0644 lets group or others in"...
    std::string problem;
};

// Looks up host in a netrc text. Any fault anywhere in the text (larger than
// kNetrcMaxBytes, a token longer than kNetrcMaxToken, an unclosed quote, a
// control byte outside a quoted token or a comment or macro, a control byte in
// a login, a keyword without its value) makes the whole text unusable.
NetrcOutcome FindInNetrc(std::string_view text, std::string_view host, Credentials& creds);

// The file to read: NETRC when set and not empty, else .netrc in HOME, else
// in the home directory of the user database. Empty when there is none.
std::string NetrcPath(const char* netrcSetting, const char* homeSetting);

// Reads the file at path and looks up host. A missing file is NotFound
// unless mustExist. The file must be a regular file owned by the effective user, with no read or
// write permission for group or others.
NetrcOutcome LookUpNetrcFile(
    const std::string& path, std::string_view host, Credentials& creds, bool mustExist = false);

// The lookup with the environment's file (one named by NETRC must exist). A
// file that is not used is named in one warning line on standard error.
// True when creds were filled; path, when given, is then the file's.
bool CredentialsFromNetrc(std::string_view host, Credentials& creds, std::string* path = nullptr);

} // namespace zarn
