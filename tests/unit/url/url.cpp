#include "url/Url.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <string>
#include <vector>

#include "support/ByName.h"

namespace {

using zarn::test::ByName;

using zarn::CrackedUrl;
using zarn::CrackUrl;

struct CrackCase {
    std::string url;
    bool ok;
    DWORD service;
    std::string host;
    INTERNET_PORT port;
    std::string path;
};

class CrackUrlTable : public ::testing::TestWithParam<CrackCase> { };

TEST_P(CrackUrlTable, SplitsAsABrowserWould)
{
    const CrackCase& c = GetParam();
    CrackedUrl out;
    out.host = "stale";
    ASSERT_EQ(CrackUrl(c.url, out), c.ok);
    EXPECT_EQ(out.service, c.service);
    if (c.ok) {
        EXPECT_EQ(out.host, c.host);
        EXPECT_EQ(out.port, c.port);
        EXPECT_EQ(out.path, c.path);
    } else {
        EXPECT_TRUE(out.host.empty());
        EXPECT_TRUE(out.path.empty());
    }
}

const std::string kLongHost = std::string(2085, 'a') + ".example";

INSTANTIATE_TEST_SUITE_P(Urls, CrackUrlTable,
    ::testing::Values(
        CrackCase{"http://example.com/a/b.html", true, AFX_INET_SERVICE_HTTP, "example.com", 80, "/a/b.html"},
        CrackCase{"http://example.com", true, AFX_INET_SERVICE_HTTP, "example.com", 80, "/"},
        CrackCase{"http://example.com:8080/x", true, AFX_INET_SERVICE_HTTP, "example.com", 8080, "/x"},
        CrackCase{"http://example.com:/x", true, AFX_INET_SERVICE_HTTP, "example.com", 80, "/x"},
        CrackCase{"http://h:65535/", true, AFX_INET_SERVICE_HTTP, "h", 65535, "/"},
        CrackCase{"http://h:65536/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://h:0/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://h:8x/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://h:99999999999999999999/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://127.0.0.1:81/p", true, AFX_INET_SERVICE_HTTP, "127.0.0.1", 81, "/p"},
        CrackCase{"http://1.2.3.999/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://[::1]:8080/p", true, AFX_INET_SERVICE_HTTP, "::1", 8080, "/p"},
        CrackCase{"http://[2001:db8::7]/", true, AFX_INET_SERVICE_HTTP, "2001:db8::7", 80, "/"},
        CrackCase{"http://[::1x]/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://[::1/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://[::1]x/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{
            "http://user:pa:ss@host.example:81/p", true, AFX_INET_SERVICE_HTTP, "host.example", 81, "/p"},
        CrackCase{"http://a@b@host/", true, AFX_INET_SERVICE_HTTP, "host", 80, "/"},
        CrackCase{"http://u:p@ss@host:81/x", true, AFX_INET_SERVICE_HTTP, "host", 81, "/x"},
        CrackCase{
            "http://u:pw@host/?to=a@b.example", true, AFX_INET_SERVICE_HTTP, "host", 80, "/?to=a@b.example"},
        CrackCase{"http://h.example/@user/post", true, AFX_INET_SERVICE_HTTP, "h.example", 80, "/@user/post"},
        CrackCase{"http://h:4873/@scope%2fpkg", true, AFX_INET_SERVICE_HTTP, "h", 4873, "/@scope%2fpkg"},
        CrackCase{
            "http://h:81/?q=a@b.example&x=1", true, AFX_INET_SERVICE_HTTP, "h", 81, "/?q=a@b.example&x=1"},
        CrackCase{"http://[::1]/a@b", true, AFX_INET_SERVICE_HTTP, "::1", 80, "/a@b"},
        // Read either as host and port before a path with an '@', or as a
        // password holding an unencoded '/': neither is guessed.
        CrackCase{"http://bob:2468/1357@host/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://h:8080/mail/a@b", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://h:8080/mail/a@b?q=1", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://[::1]:80/a@b", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        // No password holds a '?' or '#': an '@' after one is in the query or
        // the fragment, behind the host and port.
        CrackCase{"http://host:8080/find?mail=a@b.example", true, AFX_INET_SERVICE_HTTP, "host", 8080,
            "/find?mail=a@b.example"},
        CrackCase{"http://h:8080?to=a@b.example", true, AFX_INET_SERVICE_HTTP, "h", 8080, "/?to=a@b.example"},
        CrackCase{"http://u:pw@h:81/?to=a@b", true, AFX_INET_SERVICE_HTTP, "h", 81, "/?to=a@b"},
        CrackCase{"http://h:8080/p#a@b", true, AFX_INET_SERVICE_HTTP, "h", 8080, "/p"},
        CrackCase{"http://[::1]:80/?a@b", true, AFX_INET_SERVICE_HTTP, "::1", 80, "/?a@b"},
        CrackCase{"http://u:12#3@host/", true, AFX_INET_SERVICE_HTTP, "u", 12, "/"},
        // Where the text before it is no host[:port], refused either way.
        CrackCase{"http://u:p#1@host/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://u:pw?x@host/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://@host/", true, AFX_INET_SERVICE_HTTP, "host", 80, "/"},
        CrackCase{"http:///path", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://:80/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://user@/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http:host/path", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://ho st/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://host\n/x", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://ho%73t/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://a..b/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://my_host-1.example./", true, AFX_INET_SERVICE_HTTP, "my_host-1.example.", 80, "/"},
        CrackCase{"http://h/s?q=1&r=a b", true, AFX_INET_SERVICE_HTTP, "h", 80, "/s?q=1&r=a%20b"},
        CrackCase{"http://h?q", true, AFX_INET_SERVICE_HTTP, "h", 80, "/?q"},
        CrackCase{"http://h/p#frag", true, AFX_INET_SERVICE_HTTP, "h", 80, "/p"},
        CrackCase{"http://h#frag", true, AFX_INET_SERVICE_HTTP, "h", 80, "/"},
        CrackCase{"http://h/p?q#f", true, AFX_INET_SERVICE_HTTP, "h", 80, "/p?q"},
        CrackCase{"http://h/p  \t\r\n", true, AFX_INET_SERVICE_HTTP, "h", 80, "/p"},
        CrackCase{"http://h  ", true, AFX_INET_SERVICE_HTTP, "h", 80, "/"},
        CrackCase{"http://h/p?q  ", true, AFX_INET_SERVICE_HTTP, "h", 80, "/p?q%20%20"},
        CrackCase{
            "http://h/a b/\x7f\xc3\xa9%41", true, AFX_INET_SERVICE_HTTP, "h", 80, "/a%20b/%7F%C3%A9%41"},
        CrackCase{"HTTP://HOST/Path", true, AFX_INET_SERVICE_HTTP, "HOST", 80, "/Path"},
        CrackCase{"https://secure.example/", true, AFX_INET_SERVICE_HTTPS, "secure.example", 443, "/"},
        CrackCase{"ftp://files.example/pub", true, AFX_INET_SERVICE_FTP, "files.example", 21, "/pub"},
        CrackCase{"gopher://g.example/", true, AFX_INET_SERVICE_GOPHER, "g.example", 70, "/"},
        CrackCase{"file:///etc/passwd", true, AFX_INET_SERVICE_FILE, "", 0, "/etc/passwd"},
        CrackCase{"mailto:someone@example.com", true, AFX_INET_SERVICE_MAILTO, "", 0, "someone@example.com"},
        CrackCase{"news:comp.lang.c", true, AFX_INET_SERVICE_NEWS, "", 0, "comp.lang.c"},
        CrackCase{"foo+bar://h/", true, AFX_INET_SERVICE_UNK, "h", 0, "/"},
        CrackCase{"example.com/index.html", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"1http://h/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"://h/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"   ", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{" http://h/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://" + kLongHost + "/", false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://h/" + std::string(2084, 'p'), false, AFX_INET_SERVICE_UNK, "", 0, ""},
        CrackCase{"http://h/" + std::string(2083, 'p'), true, AFX_INET_SERVICE_HTTP, "h", 80,
            "/" + std::string(2083, 'p')}),
    [](const auto& p) { return zarn::test::CaseName(p.param.url, p.index); });

TEST(CrackUrl, UserInfoIsSplitButKeptApartFromTheHost)
{
    CrackedUrl out;
    ASSERT_TRUE(CrackUrl("http://alice:se:cret@example.com/", out));
    EXPECT_EQ(out.user, "alice");
    EXPECT_EQ(out.password, "se:cret");
    EXPECT_EQ(out.host, "example.com");
    EXPECT_EQ(out.scheme, "http");
    EXPECT_FALSE(out.ipv6Literal);
    // A password may hold an '@': the user info ends at the authority's last one.
    ASSERT_TRUE(CrackUrl("http://alice:p@ss@example.com/", out));
    EXPECT_EQ(out.user, "alice");
    EXPECT_EQ(out.password, "p@ss");
}

TEST(CrackUrl, MarksIpv6Literals)
{
    CrackedUrl out;
    ASSERT_TRUE(CrackUrl("http://[fe80::1]:81/", out));
    EXPECT_TRUE(out.ipv6Literal);
    EXPECT_EQ(zarn::HostWithPort(out.host, out.ipv6Literal, out.port), "[fe80::1]:81");
}

struct RedactCase {
    const char* name;
    std::string url;
    std::string shown;
};

class RedactUrlTable : public ::testing::TestWithParam<RedactCase> { };

TEST_P(RedactUrlTable, MasksOnlyThePassword)
{
    EXPECT_EQ(zarn::RedactUrl(GetParam().url), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Urls, RedactUrlTable,
    ::testing::Values(RedactCase{"NoUserInfo", "http://example.com/", "http://example.com/"},
        RedactCase{"Password", "http://user:secret@host/", "http://user:****@host/"},
        RedactCase{"PasswordNoPath", "http://user:secret@host", "http://user:****@host"},
        RedactCase{
            "PasswordPortQuery", "http://user:secret@host:8080/a?b=c", "http://user:****@host:8080/a?b=c"},
        RedactCase{"UserOnly", "http://user@host/", "http://user@host/"},
        RedactCase{"EmptyPassword", "http://user:@host/", "http://user:@host/"},
        RedactCase{"AtsInPassword", "http://user:p@ss:w@rd@host/x", "http://user:****@host/x"},
        RedactCase{"AtInPath", "http://host/path@x:y", "http://host/path@x:y"},
        RedactCase{"AtInQuery", "http://host/?q=a:b@c", "http://host/?q=a:b@c"},
        RedactCase{"CredentialsAndAtInQuery", "http://u:pw@host/?to=a@b", "http://u:****@host/?to=a@b"},
        RedactCase{"OtherScheme", "ftp://u:pw@h/f", "ftp://u:****@h/f"},
        RedactCase{"Blanks", "  http://u:pw@h/  ", "  http://u:****@h/  "},
        RedactCase{"Port", "http://host:80/", "http://host:80/"},
        RedactCase{"Ipv6AndAtInPath", "http://[::1]/a@b", "http://[::1]/a@b"},
        RedactCase{"AtStartsPathSegment", "http://h.example/@user/post", "http://h.example/@user/post"},
        RedactCase{"AtBeforeNoHost", "http://h:4873/@scope%2fpkg", "http://h:4873/@scope%2fpkg"},
        RedactCase{
            "AtInQueryBeforeAmpersand", "http://h:81/?q=a@b.example&x=1", "http://h:81/?q=a@b.example&x=1"},
        // A password with an unencoded '/' ends the authority early.
        RedactCase{"SlashInPassword", "http://user:pa/ss@host/", "http://user:****@host/"},
        RedactCase{"DigitsBeforeSlash", "http://bob:2468/1357@host/", "http://bob:****@host/"},
        // Once masked, an '@' in the query must not take over: the mask reads the same again.
        RedactCase{"MaskedThenAtInQuery", "http://bob:****@host:<1/p?q=a@b#f", "http://bob:****@host:<1/p?q=a@b#f"},
        RedactCase{"SlashAndAtInPassword", "http://u:p/w@x@host/", "http://u:****@host/"},
        RedactCase{"UserWithAtSlashInPassword", "http://u@x:pa/ss@host/", "http://u@x:****@host/"},
        // A '?' or '#' in a password: a URL refused either way, still masked.
        RedactCase{"HashInPassword", "http://user:p#ss@127.0.0.1:1/", "http://user:****@127.0.0.1:1/"},
        RedactCase{"QuestionMarkInPassword", "http://user:p?ss@host/x?y", "http://user:****@host/x?y"},
        // The same text can be a port and a path; showing too little is safer.
        RedactCase{"PortAndAtInPath", "http://host:8080/mail/a@b", "http://host:****@b"},
        // Behind a host and port, an '@' in the query or fragment ends no password.
        RedactCase{"PortAndAtInQuery", "http://host:8080?to=a@b", "http://host:8080?to=a@b"},
        RedactCase{"PortPathAndAtInQuery", "http://host:8080/find?mail=a@b.example",
            "http://host:8080/find?mail=a@b.example"},
        RedactCase{"PortAndAtInFragment", "http://host:8080/p#a@b", "http://host:8080/p#a@b"},
        RedactCase{"DigitsBeforeHash", "http://bob:12#34@host:81/p", "http://bob:12#34@host:81/p"},
        RedactCase{"PasswordAndAtInQuery", "http://u:pw@h:81/?to=a@b", "http://u:****@h:81/?to=a@b"},
        // User info without a host, and text that is no URL the cracker takes.
        RedactCase{"NoHost", "http://user:pw@/p", "http://user:****@/p"},
        RedactCase{"NoHostSlashInPassword", "http://user:p/w@", "http://user:****@"},
        RedactCase{"NoDoubleSlash", "http:user:pw@host/", "http:****@host/"},
        RedactCase{"NoScheme", "alice:s3cr3t@proxy:3128", "alice:****@proxy:3128"},
        RedactCase{"NoSchemeSlashesInPassword", "alice:s3cr3t://x@proxy:3128", "alice:****@proxy:3128"},
        RedactCase{"BadSchemeSlashesInPassword", "1a:s3cr3t://x@proxy:3128", "1a:****@proxy:3128"},
        RedactCase{"NotAUrl", "no url at all", "no url at all"}, RedactCase{"Empty", "", ""}),
    ByName());

// What the cracker takes for the password is never shown, and the shown form
// cracks to the same host.
TEST(RedactUrl, HidesWhatTheCrackerTakesForThePassword)
{
    for (const char* url : {"http://u:pw@h/", "http://u:p@w@h:81/", "http://u:pw:x@h/?a@b.example&c",
             "http://:pw@h/", "http://u:a%40b@[::1]:8/", "http://u:pw@h:81?to=a@b.example#c@d"}) {
        CrackedUrl cracked;
        ASSERT_TRUE(CrackUrl(url, cracked)) << url;
        const std::string shown = zarn::RedactUrl(url);
        EXPECT_EQ(shown.find(":" + cracked.password + "@"), std::string::npos) << shown;
        CrackedUrl again;
        ASSERT_TRUE(CrackUrl(shown, again)) << shown;
        EXPECT_EQ(again.host, cracked.host);
        EXPECT_EQ(again.port, cracked.port);
        EXPECT_EQ(again.path, cracked.path);
        EXPECT_EQ(again.password, "****");
    }
}

TEST(EncodeRequestTarget, EscapesUnsafeBytesAndIsIdempotent)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/plain/path?q=1&x=%41", "/plain/path?q=1&x=%41"},
        {"/a b", "/a%20b"},
        {std::string("/\0\t\r\n", 5), "/%00%09%0D%0A"},
        {"/\x7f\x80\xff", "/%7F%80%FF"},
        {"", ""},
    };
    for (const auto& [raw, expected] : cases) {
        const std::string once = zarn::EncodeRequestTarget(raw);
        EXPECT_EQ(once, expected);
        EXPECT_EQ(zarn::EncodeRequestTarget(once), once);
    }
}

TEST(HostWithPort, BracketsIpv6AndOmitsTheDefaultPort)
{
    EXPECT_EQ(zarn::HostWithPort("example.com", false, 80), "example.com");
    EXPECT_EQ(zarn::HostWithPort("example.com", false, 8080), "example.com:8080");
    EXPECT_EQ(zarn::HostWithPort("::1", true, 80), "[::1]");
    EXPECT_EQ(zarn::HostWithPort("::1", true, 443, 443), "[::1]");
    EXPECT_EQ(zarn::HostWithPort("::1", true, 80, 443), "[::1]:80");
}

TEST(IsValidHostName, AcceptsNamesAndIpv4Only)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"example.com", true},
        {"a-b_c.d", true},
        {"localhost", true},
        {"10.0.0.1", true},
        {"example.com.", true},
        {"", false},
        {".example", false},
        {"a..b", false},
        {"ho st", false},
        {"host:80", false},
        {"::1", false},
        {"[::1]", false},
        {"256.1.1.1", false},
        {"h\xc3\xa9", false},
        {"a/b", false},
    };
    for (const auto& [host, valid] : cases) {
        EXPECT_EQ(zarn::IsValidHostName(host), valid) << host;
    }
}

} // namespace
