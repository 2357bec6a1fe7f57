/*
 * Checks the HTTP authentication helpers: ParseChallenges turns challenge header values into
 * AuthChallenge records, ChooseChallenge picks one to answer, and DigestAuthorization and
 * BasicAuthorization build the credentials value. Digest cases either compare against fixed known
 * responses or rebuild the expected response with the local Md5Hex helper from HA1, HA2 and the
 * nonce, so the expected hash is not taken from the code under test. An empty string from
 * DigestAuthorization means the challenge is refused. Describe flattens parsed challenges into one
 * string so the parser can be checked with a table.
 */
#include "auth/HttpAuth.h"

#include <gtest/gtest.h>

#include <nettle/md5.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using zarn::AuthChallenge;

// RFC 7616 section 3.9.1
AuthChallenge Rfc7616Challenge(const char* algorithm)
{
    // The qop list offers both auth and auth-int; the expected header below answers with qop=auth,
    // so picking auth from the list is exercised too.
    AuthChallenge ch;
    ch.scheme = "digest";
    ch.realm = "http-auth@example.org";
    ch.qop = "auth, auth-int";
    ch.algorithm = algorithm;
    ch.nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    ch.opaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
    return ch;
}

// nonceCount 1 is what appears as nc=00000001 in the expected header: eight hex digits,
// zero-padded.
zarn::DigestInput Rfc7616Input()
{
    zarn::DigestInput in;
    in.user = "Mufasa";
    in.password = "Circle of Life";
    in.method = "GET";
    in.uri = "/dir/index.html";
    in.cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    in.nonceCount = 1;
    return in;
}

TEST(DigestAuthorization, MatchesRfc7616Examples)
{
    struct Case {
        const char* algorithm;
        const char* response;
    };
    // The same challenge and input are used under two algorithms, so only the algorithm parameter
    // and the response hash differ between the two expected headers.
    const Case cases[] = {
        // The RFC prints ...eebdec1 for MD5, a misprint corrected by erratum 4897.
        {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
        {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm);
        const std::string value = zarn::DigestAuthorization(Rfc7616Challenge(c.algorithm), Rfc7616Input());
        // The whole value is compared, so the parameter order and the quoting are part of the
        // contract: algorithm, qop and nc go unquoted, and the other values are quoted.
        EXPECT_EQ(value,
            std::string("Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
                        "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                        "uri=\"/dir/index.html\", algorithm=")
                + c.algorithm + ", response=\"" + c.response
                + "\", qop=auth, nc=00000001, "
                  "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
                  "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    }
}

TEST(DigestAuthorization, MatchesRfc2617ExampleWithoutAlgorithm)
{
    // Without an algorithm in the challenge the response must still be MD5, and no algorithm
    // parameter may be echoed back (checked below).
    AuthChallenge ch;
    ch.scheme = "digest";
    ch.realm = "testrealm@host.com";
    // No blank after the comma, so the qop list must be split on commas alone.
    ch.qop = "auth,auth-int";
    ch.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    ch.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
    zarn::DigestInput in;
    in.user = "Mufasa";
    in.password = "Circle Of Life";
    in.method = "GET";
    in.uri = "/dir/index.html";
    in.cnonce = "0a4f113b";
    const std::string value = zarn::DigestAuthorization(ch, in);
    EXPECT_NE(value.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << value;
    EXPECT_EQ(value.find("algorithm="), std::string::npos) << value;
}

// Lowercase hex of the MD5 digest, two characters per byte with the high nibble first; for
// example, byte 0xa7 gives "a7".
std::string Md5Hex(const std::string& s)
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, s.size(), reinterpret_cast<const std::uint8_t*>(s.data()));
    std::uint8_t d[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof d, d);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : d) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

TEST(DigestAuthorization, LegacyFormWithoutQop)
{
    // No qop in the challenge selects the legacy form: the response is MD5(HA1:nonce:HA2) with no
    // nc or cnonce, and the header ends at response even though a cnonce is supplied.
    AuthChallenge ch;
    ch.scheme = "digest";
    ch.realm = "testrealm@host.com";
    ch.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    zarn::DigestInput in;
    in.user = "Mufasa";
    in.password = "Circle Of Life";
    in.method = "GET";
    in.uri = "/dir/index.html";
    in.cnonce = "0a4f113b";
    // HA1 is MD5(user:realm:password) and HA2 is MD5(method:uri), both in lowercase hex.
    const std::string ha1 = Md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
    const std::string ha2 = Md5Hex("GET:/dir/index.html");
    const std::string expected = Md5Hex(ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:" + ha2);
    EXPECT_EQ(zarn::DigestAuthorization(ch, in),
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", response=\""
            + expected + "\"");
}

TEST(DigestAuthorization, Md5SessHashesNonceAndCnonceIntoHa1)
{
    AuthChallenge ch = Rfc7616Challenge("MD5-sess");
    const zarn::DigestInput in = Rfc7616Input();
    // For -sess the hex HA1 is hashed again with the nonce and cnonce appended, giving
    // MD5(MD5(user:realm:password):nonce:cnonce).
    const std::string ha1 = Md5Hex(Md5Hex("Mufasa:http-auth@example.org:Circle of Life") + ":" + ch.nonce
        + ":" + std::string(in.cnonce));
    const std::string ha2 = Md5Hex("GET:/dir/index.html");
    // With qop=auth the response covers HA1:nonce:nc:cnonce:qop:HA2, with nc as eight hex digits.
    const std::string expected
        = Md5Hex(ha1 + ":" + ch.nonce + ":00000001:" + std::string(in.cnonce) + ":auth:" + ha2);
    const std::string value = zarn::DigestAuthorization(ch, in);
    EXPECT_NE(value.find("response=\"" + expected + "\""), std::string::npos) << value;
    EXPECT_NE(value.find("algorithm=MD5-sess"), std::string::npos) << value;
}

TEST(DigestAuthorization, EscapesQuotesInUserNameAndRefusesLineBreaks)
{
    zarn::DigestInput in = Rfc7616Input();
    // Each quote and backslash in the user must come out preceded by a backslash inside the quoted
    // username.
    in.user = "a\"b\\c";
    const std::string value = zarn::DigestAuthorization(Rfc7616Challenge("MD5"), in);
    // rfind with position 0 only matches at the start, so comparing the result with 0 checks for a
    // prefix.
    EXPECT_EQ(value.rfind("Digest username=\"a\\\"b\\\\c\", ", 0), 0u) << value;

    in.user = "evil\r\nX-Injected: 1";
    // A CR LF in the user would start a new header line, so the whole value is refused with an
    // empty string rather than escaped.
    EXPECT_EQ(zarn::DigestAuthorization(Rfc7616Challenge("MD5"), in), "");
}

// A tab is allowed in a quoted string: a challenge holding one is chosen, so
// it must also be answered, or the password would be asked for nothing.
TEST(DigestAuthorization, AnswersChosenChallengeWithTabInRealm)
{
    const auto challenges
        = zarn::ParseChallenges({"Digest realm=\"Staff\tOnly\", nonce=\"n1\", qop=\"auth\""});
    const AuthChallenge* chosen = zarn::ChooseChallenge(challenges);
    ASSERT_NE(chosen, nullptr);
    const std::string value = zarn::DigestAuthorization(*chosen, Rfc7616Input());
    EXPECT_NE(value.find("realm=\"Staff\tOnly\""), std::string::npos) << value;
    // The tab goes into HA1 unchanged; it is neither escaped nor stripped.
    const std::string ha1 = Md5Hex("Mufasa:Staff\tOnly:Circle of Life");
    const std::string expected = Md5Hex(ha1 + ":n1:00000001:" + std::string(Rfc7616Input().cnonce)
        + ":auth:" + Md5Hex("GET:/dir/index.html"));
    EXPECT_NE(value.find("response=\"" + expected + "\""), std::string::npos) << value;
}

// Each case is refused: an algorithm DigestAuthorization does not implement, a qop list holding
// only auth-int, and an empty nonce.
TEST(DigestAuthorization, RefusesWhatItCannotAnswer)
{
    AuthChallenge sha512 = Rfc7616Challenge("SHA-512-256");
    AuthChallenge intOnly = Rfc7616Challenge("MD5");
    intOnly.qop = "auth-int";
    AuthChallenge noNonce = Rfc7616Challenge("MD5");
    noNonce.nonce.clear();
    for (const AuthChallenge& ch : {sha512, intOnly, noNonce})
        EXPECT_EQ(zarn::DigestAuthorization(ch, Rfc7616Input()), "") << ch.algorithm << " " << ch.qop;
}

TEST(DigestAuthorization, UserhashSendsHashedName)
{
    AuthChallenge ch = Rfc7616Challenge("MD5");
    ch.userhash = true;
    const std::string value = zarn::DigestAuthorization(ch, Rfc7616Input());
    // With userhash set, the username sent is the hex MD5 of user:realm, and the plain name must
    // appear nowhere in the value.
    EXPECT_EQ(value.rfind("Digest username=\"" + Md5Hex("Mufasa:http-auth@example.org") + "\"", 0), 0u)
        << value;
    EXPECT_NE(value.find("userhash=true"), std::string::npos);
    EXPECT_EQ(value.find("Mufasa"), std::string::npos);
}

TEST(BasicAuthorization, MatchesRfc7617Example)
{
    // A two-byte input fills three Base64 characters plus one '=' pad, and an empty input encodes
    // to nothing.
    EXPECT_EQ(zarn::BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(zarn::Base64Encode(""), "");
    EXPECT_EQ(zarn::Base64Encode("ab"), "YWI=");
}

TEST(MakeCnonce, IsFreshHex)
{
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const std::string c = zarn::MakeCnonce();
        // At least 32 lowercase hex characters each time; four draws with no repeat is only a
        // rough check of freshness.
        EXPECT_GE(c.size(), 32u);
        EXPECT_EQ(c.find_first_not_of("0123456789abcdef"), std::string::npos) << c;
        EXPECT_TRUE(seen.insert(c).second) << c;
    }
}

// scheme|realm|nonce|opaque|algorithm|qop|stale|userhash per challenge
std::string Describe(const std::vector<AuthChallenge>& list)
{
    std::string out;
    for (const AuthChallenge& c : list) {
        if (!out.empty())
            out += " ; ";
        // stale and userhash are written as T/F side by side, so "FF" at the end means both are
        // false.
        out += c.scheme + "|" + c.realm + "|" + c.nonce + "|" + c.opaque + "|" + c.algorithm + "|" + c.qop
            + "|" + (c.stale ? "T" : "F") + (c.userhash ? "T" : "F");
    }
    return out;
}

TEST(ParseChallenges, Table)
{
    struct Case {
        std::vector<std::string_view> values;
        std::string expected;
    };
    // The scheme is lowercased and parameter names ignore case. Quoted values lose their quotes
    // and backslash escapes. A blob after Negotiate, empty list items and items that are not
    // schemes are skipped. A bad value (unterminated quote, control byte) is dropped while its
    // challenge and later good parameters stay. Words after a value are skipped up to the next
    // comma.
    const Case cases[] = {
        {{"Basic realm=\"WallyWorld\""}, "basic|WallyWorld|||||FF"},
        {{"BASIC REALM=simple"}, "basic|simple|||||FF"},
        {{"Digest realm=\"a, b\", nonce=\"n\", qop=\"auth,auth-int\", algorithm=SHA-256, stale=TRUE, "
          "userhash=true"},
            "digest|a, b|n||SHA-256|auth,auth-int|TT"},
        {{"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\""},
            "newauth|apps|||||FF ; basic|simple|||||FF"},
        {{"Digest realm=\"r\\\\x\\\"y\"  ,  nonce = \"n\" , opaque=o"}, "digest|r\\x\"y|n|o|||FF"},
        {{"Negotiate, NTLM", "Basic realm=\"x\""}, "negotiate||||||FF ; ntlm||||||FF ; basic|x|||||FF"},
        {{"Negotiate YIIGhgYJKoZIhvcS==, Basic realm=x"}, "negotiate||||||FF ; basic|x|||||FF"},
        {{",,, ,Basic realm=x,,"}, "basic|x|||||FF"},
        {{""}, ""},
        {{"\"only a quoted string\", @@@, Basic realm=x"}, "basic|x|||||FF"},
        {{"Digest realm=\"unterminated"}, "digest||||||FF"},
        {{"Digest realm=\"r\", nonce=\"open, Basic realm=x"}, "digest|r|||||FF"},
        {{"Digest realm=\"ctl\x01\", nonce=n"}, "digest||n||||FF"},
        {{"Basic\"x\", Digest nonce=z"}, "basic||||||FF ; digest||z||||FF"},
        {{"Digest realm=r junk here, nonce=z"}, "digest|r|z||||FF"},
    };
    for (const Case& c : cases) {
        // A case's first header value labels its failures.
        SCOPED_TRACE(c.values.empty() ? "" : std::string(c.values.front()));
        EXPECT_EQ(Describe(zarn::ParseChallenges(c.values)), c.expected);
    }
}

TEST(ParseChallenges, BoundedOnHugeInput)
{
    // This gives 10000 small challenges, 100000 backslashes followed by runs of quotes and equals
    // signs, and a 50000-byte nonce. The parser must finish, keep at most 64 challenges and store
    // no nonce longer than 4096 bytes.
    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += "X" + std::to_string(i) + " a=b, ";
    std::string junk(100000, '\\');
    junk += std::string(1000, '"') + std::string(5000, '=');
    std::string longValue = "Digest nonce=\"" + std::string(50000, 'n') + "\", realm=r";
    const auto list = zarn::ParseChallenges({longValue, junk, many});
    ASSERT_FALSE(list.empty());
    // The oversized nonce must not cost its challenge the realm after it, and that challenge stays
    // first in the list.
    EXPECT_EQ(list.front().realm, "r");
    EXPECT_LE(list.size(), 64u);
    for (const AuthChallenge& c : list)
        EXPECT_LE(c.nonce.size(), 4096u);
}

TEST(ChooseChallenge, PrefersStrongestSupported)
{
    struct Case {
        std::string_view header;
        const char* expectedScheme; // nullptr: none chosen
        const char* expectedAlgorithm;
    };
    // A Digest challenge with SHA-256 beats MD5, and Digest beats Basic. A Digest challenge with
    // an unsupported algorithm or with only auth-int is passed over for the next candidate.
    // Negotiate and NTLM are never chosen. The algorithm is kept as written, here lowercase
    // md5-sess.
    const Case cases[] = {
        {"Basic realm=b, Digest realm=d, nonce=n, algorithm=MD5, qop=auth, "
         "Digest realm=d, nonce=n, algorithm=SHA-256, qop=auth",
            "digest", "SHA-256"},
        {"Digest realm=d, nonce=n, algorithm=SHA-512-256, qop=auth, Basic realm=b", "basic", ""},
        {"Digest realm=d, nonce=n, qop=auth-int, Digest realm=d, nonce=n, algorithm=md5-sess", "digest",
            "md5-sess"},
        {"Digest realm=d, nonce=n, algorithm=SHA-256-sess, qop=\"auth-int, auth\", Basic realm=b", "digest",
            "SHA-256-sess"},
        {"Digest realm=d, nonce=n, Basic realm=b", "digest", ""},
        {"Negotiate, NTLM, Digest realm=d, nonce=n, algorithm=SHA-512", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header));
        const auto list = zarn::ParseChallenges({c.header});
        const AuthChallenge* chosen = zarn::ChooseChallenge(list);
        // A null expected scheme means no challenge may be chosen at all.
        if (c.expectedScheme == nullptr) {
            EXPECT_EQ(chosen, nullptr);
            continue;
        }
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->scheme, c.expectedScheme);
        EXPECT_EQ(chosen->algorithm, c.expectedAlgorithm);
    }
}

} // namespace
