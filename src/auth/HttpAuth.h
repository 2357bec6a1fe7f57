#pragma once
// Answers to the authentication challenges of a 401 reply: Digest (RFC 7616)
// and Basic.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct AuthChallenge {
    std::string scheme; // lower-cased: "basic", "digest", ...
    std::string realm;
    // Digest parameters
    std::string nonce;
    std::string opaque;
    std::string algorithm; // as given, e.g. "MD5", "SHA-256-sess"; empty means MD5
    std::string qop;       // the offered list, e.g. "auth,auth-int"
    bool stale = false;
    bool userhash = false;
};

// Every challenge in the given WWW-Authenticate header values (a value may
// hold several, comma-separated). Unparseable parts are skipped.
std::vector<AuthChallenge> ParseChallenges(const std::vector<std::string_view>& headerValues);

// The challenge we answer: a Digest one we support (SHA-256 preferred over
// MD5), else Basic; null when none is supported.
const AuthChallenge* ChooseChallenge(const std::vector<AuthChallenge>& challenges);

// "Basic " + base64(user ":" password)
std::string BasicAuthorization(std::string_view user, std::string_view password);
// The same for credentials already joined as "user:password".
std::string BasicAuthorization(std::string_view userAndPassword);

struct DigestInput {
    std::string_view user;
    std::string_view password;
    std::string_view method; // "GET"
    std::string_view uri;    // the request target as sent
    std::string_view cnonce; // fresh per answer
    unsigned nonceCount = 1;
};

// The value of the Authorization line that answers a Digest challenge.
// Empty when the algorithm or qop is not supported.
std::string DigestAuthorization(const AuthChallenge& challenge, const DigestInput& input);

// A fresh random client nonce (hex).
std::string MakeCnonce();

// Base64 of bytes.
std::string Base64Encode(std::string_view bytes);

// Lower-case hex of the SHA-256 of data: a name for text that must not be
// kept as it is.
std::string Sha256Hex(std::string_view data);

} // namespace zarn
