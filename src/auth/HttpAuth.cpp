// Answering a chosen challenge: Digest (RFC 7616) and Basic (RFC 7617).
#include "auth/HttpAuth.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <random>
#include <unistd.h>

#include <nettle/base64.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include "util/AsciiText.h"
#include "util/Secret.h"

namespace zarn {

namespace {

// None marks an algorithm name that is not recognised; DigestSupported refuses any challenge whose
// algorithm maps to it.
enum class Hash { None, Md5, Sha256 };

// The hash plus whether the -sess variant is used, which makes the first hash also cover nonce and
// cnonce.
struct DigestAlgorithm {
    Hash hash = Hash::None;
    bool sess = false;
};

DigestAlgorithm AlgorithmOf(std::string_view name)
{
    // An absent algorithm counts as plain MD5, and names match without regard to case, so
    // "sha-256" picks SHA-256.
    if (name.empty() || EqualsNoCase(name, "MD5"))
        return {Hash::Md5, false};
    if (EqualsNoCase(name, "MD5-sess"))
        return {Hash::Md5, true};
    if (EqualsNoCase(name, "SHA-256"))
        return {Hash::Sha256, false};
    if (EqualsNoCase(name, "SHA-256-sess"))
        return {Hash::Sha256, true};
    return {};
}

// True when the qop list offers "auth"; an absent list is the legacy form.
bool OffersQopAuth(std::string_view list)
{
    std::size_t pos = 0;
    // Using <= lets the item after the last comma be examined: for "auth-int, auth" the second
    // pass trims " auth" to "auth" and matches. An empty list gives one empty item and false.
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos)
            comma = list.size();
        std::string_view item = list.substr(pos, comma - pos);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (EqualsNoCase(item, "auth"))
            return true;
        pos = comma + 1;
    }
    return false;
}

bool DigestSupported(const AuthChallenge& ch)
{
    // A Digest challenge needs a nonce, a known algorithm, and either no qop list (the legacy
    // form) or one offering auth; a list with only auth-int is refused.
    return ch.scheme == "digest" && !ch.nonce.empty() && AlgorithmOf(ch.algorithm).hash != Hash::None
        && (ch.qop.empty() || OffersQopAuth(ch.qop));
}

// Lower-case hex of H(data); the hash state is wiped since it saw secrets.
std::string HexHash(Hash hash, std::string_view data)
{
    // Sized for SHA-256, the larger digest, so it holds either result; size records how many bytes
    // are valid.
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    std::size_t size = 0;
    if (hash == Hash::Md5) {
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
        md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
        // explicit_bzero is used because the context absorbed secret input and a plain clear of an
        // object about to die may be dropped.
        explicit_bzero(&ctx, sizeof ctx);
        size = MD5_DIGEST_SIZE;
    } else {
        sha256_ctx ctx;
        sha256_init(&ctx);
        sha256_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
        sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
        explicit_bzero(&ctx, sizeof ctx);
        size = SHA256_DIGEST_SIZE;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte becomes two hex digits, high nibble first: 0x3c gives "3c", so MD5 yields 32
        // characters and SHA-256 64.
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0f]);
    }
    explicit_bzero(digest, sizeof digest);
    return out;
}

// The answer holds the user name in the clear, so it grows only by AppendWiping.
void AppendQuoted(std::string& out, std::string_view s)
{
    AppendWiping(out, "\"");
    for (const char& c : s) {
        if (c == '"' || c == '\\')
            AppendWiping(out, "\\");
        AppendWiping(out, std::string_view(&c, 1));
    }
    AppendWiping(out, "\"");
}

// getrandom is tried first, retrying on EINTR and carrying on after short returns; any other error
// falls back to reading /dev/urandom from the start. False only when neither source filled all
// size bytes.
bool FillRandom(std::uint8_t* buf, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(buf + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done == size)
        return true;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    done = 0;
    while (done < size) {
        ssize_t n = read(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file and a negative non-EINTR result an error; both stop the loop with
        // done short, so false is returned.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return done == size;
}

} // namespace

std::string Sha256Hex(std::string_view data)
{
    return HexHash(Hash::Sha256, data);
}

const AuthChallenge* ChooseChallenge(const std::vector<AuthChallenge>& challenges)
{
    const AuthChallenge* best = nullptr;
    // Ranks are 3 for SHA-256 Digest, 2 for MD5 Digest and 1 for Basic; the strict > keeps the
    // earlier of equal rank, and unsupported schemes stay at 0 so they never replace null.
    int bestRank = 0;
    for (const AuthChallenge& ch : challenges) {
        int rank = 0;
        if (DigestSupported(ch))
            rank = AlgorithmOf(ch.algorithm).hash == Hash::Sha256 ? 3 : 2;
        else if (ch.scheme == "basic")
            rank = 1;
        if (rank > bestRank) {
            best = &ch;
            bestRank = rank;
        }
    }
    return best;
}

std::string Base64Encode(std::string_view bytes)
{
    // Raw base64 fills exactly BASE64_ENCODE_RAW_LENGTH bytes, padding included, so nothing is
    // trimmed: 5 bytes give 8 characters.
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    return out;
}

std::string BasicAuthorization(std::string_view userAndPassword)
{
    std::string encoded = Base64Encode(userAndPassword);
    std::string out;
    out.reserve(6 + encoded.size());
    out.append("Basic ").append(encoded);
    // The intermediate base64 copy is wiped because it decodes straight back to the password.
    WipeString(encoded);
    return out;
}

std::string BasicAuthorization(std::string_view user, std::string_view password)
{
    std::string joined;
    // Reserved once so the appends never reallocate and leave an unwiped copy of the password in a
    // freed buffer.
    joined.reserve(user.size() + 1 + password.size());
    joined.append(user).append(":").append(password);
    std::string out = BasicAuthorization(joined);
    WipeString(joined);
    return out;
}

std::string DigestAuthorization(const AuthChallenge& challenge, const DigestInput& input)
{
    // An empty result is the only failure signal: an unsupported challenge, a control byte in an
    // echoed value, or a missing cnonce when qop is used.
    if (!DigestSupported(challenge))
        return {};
    // Anything we echo into the header line must not be able to end it. A tab
    // cannot, and a server may put one in a quoted realm, nonce or opaque.
    for (std::string_view echoed : std::initializer_list<std::string_view>{input.user, input.uri, input.cnonce,
             input.method, challenge.realm, challenge.nonce, challenge.opaque, challenge.algorithm})
        if (HasControlButTab(echoed))
            return {};
    const DigestAlgorithm alg = AlgorithmOf(challenge.algorithm);
    // A non-empty qop has already been checked to offer auth, so the answer carries qop=auth and
    // then needs a cnonce.
    const bool withQop = !challenge.qop.empty();
    if (withQop && input.cnonce.empty())
        return {};

    std::string secret;
    secret.reserve(input.user.size() + challenge.realm.size() + input.password.size() + 2);
    secret.append(input.user).append(":").append(challenge.realm).append(":").append(input.password);
    // HA1 = H(user:realm:password); for the -sess variants it is rehashed as H(HA1:nonce:cnonce).
    std::string ha1 = HexHash(alg.hash, secret);
    WipeString(secret);
    if (alg.sess) {
        secret.reserve(ha1.size() + challenge.nonce.size() + input.cnonce.size() + 2);
        secret.append(ha1).append(":").append(challenge.nonce).append(":").append(input.cnonce);
        WipeString(ha1);
        ha1 = HexHash(alg.hash, secret);
        WipeString(secret);
    }

    std::string a2;
    a2.append(input.method).append(":").append(input.uri);
    // HA2 = H(method:uri), since only qop=auth is answered and no body is hashed.
    const std::string ha2 = HexHash(alg.hash, a2);

    char nc[9];
    // nc is eight lower-case hex digits: nonceCount 1 gives 00000001, 26 gives 0000001a.
    std::snprintf(nc, sizeof nc, "%08x", input.nonceCount);

    // response = H(HA1:nonce:nc:cnonce:auth:HA2) with qop, or H(HA1:nonce:HA2) in the legacy form.
    secret.reserve(ha1.size() + challenge.nonce.size() + input.cnonce.size() + ha2.size() + 24);
    secret.append(ha1).append(":").append(challenge.nonce).append(":");
    if (withQop)
        secret.append(nc).append(":").append(input.cnonce).append(":auth:");
    secret.append(ha2);
    WipeString(ha1);
    const std::string response = HexHash(alg.hash, secret);
    WipeString(secret);

    std::string out;
    AppendWiping(out, "Digest username=");
    // With userhash the username field is H(user:realm) in the challenge's algorithm, so the plain
    // name is not sent.
    if (challenge.userhash) {
        secret.reserve(input.user.size() + 1 + challenge.realm.size());
        secret.append(input.user).append(":").append(challenge.realm);
        std::string hashed = HexHash(alg.hash, secret);
        WipeString(secret);
        AppendQuoted(out, hashed);
        WipeString(hashed);
    } else {
        AppendQuoted(out, input.user);
    }
    AppendWiping(out, ", realm=");
    AppendQuoted(out, challenge.realm);
    AppendWiping(out, ", nonce=");
    AppendQuoted(out, challenge.nonce);
    AppendWiping(out, ", uri=");
    AppendQuoted(out, input.uri);
    // The algorithm is echoed unquoted and spelled as the server gave it, and left out when the
    // server gave none.
    if (!challenge.algorithm.empty()) {
        AppendWiping(out, ", algorithm=");
        AppendWiping(out, challenge.algorithm);
    }
    AppendWiping(out, ", response=");
    AppendQuoted(out, response);
    if (withQop) {
        AppendWiping(out, ", qop=auth, nc=");
        AppendWiping(out, nc);
        AppendWiping(out, ", cnonce=");
        AppendQuoted(out, input.cnonce);
    }
    if (!challenge.opaque.empty()) {
        AppendWiping(out, ", opaque=");
        AppendQuoted(out, challenge.opaque);
    }
    if (challenge.userhash)
        AppendWiping(out, ", userhash=true");
    return out;
}

std::string MakeCnonce()
{
    std::uint8_t bytes[16];
    // When neither getrandom nor /dev/urandom delivers, std::random_device supplies each byte, one
    // call per byte keeping only the low eight bits.
    if (!FillRandom(bytes, sizeof bytes)) {
        std::random_device rd;
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(rd());
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(sizeof bytes * 2);
    // 16 random bytes give a 32-character hex cnonce.
    for (std::uint8_t b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0f]);
    }
    return out;
}

} // namespace zarn
