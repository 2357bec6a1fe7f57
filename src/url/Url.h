#pragma once
// Splitting URLs in the manner of the browser-mode canonicaliser and cracker.
#include <cstdint>
#include <string>
#include <string_view>

#include "compat/WinTypes.h"

// Service types reported for a URL's scheme.
constexpr DWORD AFX_INET_SERVICE_FTP = 1;
constexpr DWORD AFX_INET_SERVICE_GOPHER = 2;
constexpr DWORD AFX_INET_SERVICE_HTTP = 3;
constexpr DWORD AFX_INET_SERVICE_HTTPS = 4107;
constexpr DWORD AFX_INET_SERVICE_FILE = 4097;
constexpr DWORD AFX_INET_SERVICE_MAILTO = 4098;
constexpr DWORD AFX_INET_SERVICE_NEWS = 4102;
constexpr DWORD AFX_INET_SERVICE_UNK = 4096;

namespace zarn {

constexpr size_t kMaxUrlPart = 2084; // host and path each, as the original allowed

struct CrackedUrl {
    std::string scheme; // lower-cased
    DWORD service = AFX_INET_SERVICE_UNK;
    std::string host; // without brackets for an IPv6 literal
    bool ipv6Literal = false;
    INTERNET_PORT port = 0; // explicit, else the scheme's default
    std::string path;       // path and query, canonicalised; "/" when empty; no fragment
    std::string user;       // user info; never used for a connection
    std::string password;
};

// Canonicalises and splits url. False when it cannot be split: no scheme,
// an empty or malformed host, a bad port, a part longer than kMaxUrlPart.
// On failure out.service is AFX_INET_SERVICE_UNK. A host that is not ASCII
// is converted to its A-label form (url/Idna.h); when that fails, hostNote
// (when given) gets the line that says why.
bool CrackUrl(std::string_view url, CrackedUrl& out, std::string* hostNote = nullptr);

// Where the user info of a URL ends, the one rule for every reader of user
// info: the cracker, the proxy setting and the redaction. text starts where
// the authority does (after "//", or at the start of a proxy setting without
// a scheme). A password may hold an '@', so the user info ends at the last
// '@' of the authority, the text up to the first '/', '?' or '#'. A password
// may also hold an unencoded '/' and so end the authority early: when the
// part after that '@' holds a ':' (outside an IPv6 literal) and an '@'
// further on is followed by nothing or by a host[:port] up to the next '/',
// '?', '#' or the end, "host:8080/a@b" could as well be user "host" with
// password "8080/a" at host "b". Such text is ambiguous: its user info is
// taken to reach the last such '@', so that a redaction masks all that can be
// a password, and the cracker refuses it rather than guess. No reading puts
// a '?' or '#' in a password, so an '@' after one ("host:8080/?to=a@b") makes
// nothing ambiguous; only where the authority before it is no host[:port]
// ("user:pa?ss@host", refused either way) is it taken as above.
struct UserInfoSpan {
    size_t end = std::string_view::npos;   // the '@' that ends it; npos when there is none
    size_t colon = std::string_view::npos; // the ':' before the password; npos when none
    bool ambiguous = false;
};
UserInfoSpan FindUserInfo(std::string_view text);

// The position after the "scheme://" that text starts with (blanks before it
// skipped), 0 when it starts with none.
size_t AuthorityStart(std::string_view text);

// The URL as it may be shown: the password of its user info, found by
// FindUserInfo, replaced by "****"; every other byte kept. Text that is no URL
// the cracker takes is read the same way, from after "scheme://" or, without
// one, from its start, so that a refused URL or a proxy setting without a
// scheme shows no password either.
std::string RedactUrl(std::string_view url);

// Makes a request target safe for the request line: blanks, control bytes and
// bytes above 127 become %XX; everything else (a '%' included) stays as it is.
std::string EncodeRequestTarget(std::string_view target);

// The host as it goes into a Host header or an absolute URL: brackets around
// an IPv6 literal, ":port" when the port is not defaultPort.
std::string HostWithPort(
    const std::string& host, bool ipv6Literal, INTERNET_PORT port, INTERNET_PORT defaultPort = 80);

// Splits host[:port] or [v6][:port]. An empty host is accepted (the caller
// decides whether it needs one), any other must be valid. A port, 1..65535,
// is stored only when given, so port keeps the caller's default otherwise; an
// empty port after ':' counts as not given. False when the text is malformed.
bool SplitHostPort(std::string_view hostPort, std::string& host, bool& ipv6Literal, INTERNET_PORT& port);

// True when host is a syntactically valid host name or IPv4 address.
bool IsValidHostName(std::string_view host);

} // namespace zarn
