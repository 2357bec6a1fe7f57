// The internet classes against real servers started on loopback: files come
// through byte for byte, and the challenges of nginx (Basic) and lighttpd
// (Digest) are parsed and answered so that the servers let us in.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "auth/HttpAuth.h"
#include "url/Url.h"
#include "support/CaseName.h"
#include "support/RealServers.h"
#include "support/ScriptedServer.h"
#include "unit/inet/FetchTestSupport.h"

namespace {

using zarn::test::LighttpdServer;
using zarn::test::NginxServer;

struct Reply {
    DWORD status = 0;
    std::string body;
    std::vector<std::string> challenges; // every WWW-Authenticate value
};

std::vector<std::string> HeaderValues(const std::string& rawHead, std::string_view name)
{
    std::vector<std::string> values;
    size_t at = rawHead.find("\r\n"); // past the status line
    while (at != std::string::npos && at + 2 < rawHead.size()) {
        const size_t begin = at + 2;
        const size_t end = rawHead.find("\r\n", begin);
        const std::string line = rawHead.substr(begin, end - begin);
        if (line.size() > name.size() && line[name.size()] == ':'
            && strncasecmp(line.c_str(), name.data(), name.size()) == 0) {
            const size_t value = line.find_first_not_of(' ', name.size() + 1);
            values.push_back(value == std::string::npos ? "" : line.substr(value));
        }
        at = end;
    }
    return values;
}

// One GET through the classes as the program sends it, with an optional
// Authorization line computed by the caller.
Reply Get(std::uint16_t port, const std::string& object, const std::string& authorization = {})
{
    zarn::test::NoProxyEnvironment env;
    CInternetSession session(zarn::test::kSessionAgent);
    auto r = zarn::test::OpenGet(session, "127.0.0.1", port, object);
    r.file->AddRequestHeaders(zarn::test::kRequestHeaders, HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1);
    if (!authorization.empty())
        r.file->AddRequestHeaders(
            ("Authorization: " + authorization + "\r\n").c_str(), HTTP_ADDREQ_FLAG_ADD_IF_NEW, -1);
    r.file->SendRequest();

    Reply reply;
    r.file->QueryInfoStatusCode(reply.status);
    if (reply.status == 401)
        reply.challenges = HeaderValues(zarn::test::RawHttpGet(port, object).head, "WWW-Authenticate");
    char buffer[1023];
    while (UINT n = r.file->Read(buffer, sizeof buffer))
        reply.body.append(buffer, n);
    r.file->Close();
    r.connection->Close();
    return reply;
}

std::vector<zarn::AuthChallenge> Challenges(const Reply& reply)
{
    std::vector<std::string_view> values(reply.challenges.begin(), reply.challenges.end());
    return zarn::ParseChallenges(values);
}

// Every byte value, in an order that shows a shifted or repeated block.
const std::string& BinaryFile()
{
    static const std::string content = zarn::test::PatternBytes(0, 700 * 1024 + 3);
    return content;
}

class Nginx : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<NginxServer>();
        s_server->WriteFile("data/file.bin", BinaryFile());
        s_server->WriteFile("data/a file.txt", "blank in the name");
        s_server->WriteFile("basic/secret.txt", "hidden by nginx");
    }
    static void TearDownTestSuite() { s_server.reset(); }
    static inline std::unique_ptr<NginxServer> s_server;
};

TEST_F(Nginx, FileArrivesExactly)
{
    const Reply reply = Get(s_server->Port(), "/data/file.bin");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.body == BinaryFile()) << "body of " << reply.body.size() << " bytes differs";
}

TEST_F(Nginx, BlankInTheObjectReachesTheFile)
{
    const Reply reply = Get(s_server->Port(), "/data/a file.txt");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "blank in the name");
}

TEST_F(Nginx, MissingFileIs404)
{
    EXPECT_EQ(Get(s_server->Port(), "/data/none.bin").status, 404u);
}

TEST_F(Nginx, BasicChallengeIsUnderstoodAndAnswered)
{
    const std::string object = "/basic/secret.txt";
    const Reply denied = Get(s_server->Port(), object);
    EXPECT_EQ(denied.status, 401u);
    EXPECT_EQ(denied.body.find("hidden"), std::string::npos);
    const auto challenges = Challenges(denied);
    const zarn::AuthChallenge* chosen = zarn::ChooseChallenge(challenges);
    ASSERT_NE(chosen, nullptr) << "no challenge accepted among " << denied.challenges.size();
    EXPECT_EQ(chosen->scheme, "basic");
    EXPECT_EQ(chosen->realm, s_server->Options().realm);

    const auto& options = s_server->Options();
    const Reply wrong = Get(s_server->Port(), object, zarn::BasicAuthorization(options.user, "wrong"));
    EXPECT_EQ(wrong.status, 401u);
    const Reply allowed
        = Get(s_server->Port(), object, zarn::BasicAuthorization(options.user, options.password));
    EXPECT_EQ(allowed.status, 200u);
    EXPECT_EQ(allowed.body, "hidden by nginx");
}

class Lighttpd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<LighttpdServer>();
        s_server->WriteFile("data/file.bin", BinaryFile());
        s_server->WriteFile("digest/secret.txt", "hidden by lighttpd");
        s_server->WriteFile("digest/a file.txt", "digest behind a blank");
    }
    static void TearDownTestSuite() { s_server.reset(); }
    static inline std::unique_ptr<LighttpdServer> s_server;
};

TEST_F(Lighttpd, FileArrivesExactly)
{
    const Reply reply = Get(s_server->Port(), "/data/file.bin");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.body == BinaryFile()) << "body of " << reply.body.size() << " bytes differs";
}

struct GuardedFile {
    const char* object;
    const char* body;
};

void PrintTo(const GuardedFile& f, std::ostream* out)
{
    *out << f.object;
}

class LighttpdDigest : public Lighttpd, public ::testing::WithParamInterface<GuardedFile> { };

// The uri of the answer must be the request target as it went out, encoded.
TEST_P(LighttpdDigest, ChallengeIsUnderstoodAndAnswered)
{
    const std::string object = GetParam().object;
    const Reply denied = Get(s_server->Port(), object);
    EXPECT_EQ(denied.status, 401u);
    const auto challenges = Challenges(denied);
    const zarn::AuthChallenge* chosen = zarn::ChooseChallenge(challenges);
    ASSERT_NE(chosen, nullptr) << "no challenge accepted among " << denied.challenges.size();
    EXPECT_EQ(chosen->scheme, "digest");
    EXPECT_EQ(chosen->realm, s_server->Options().realm);
    EXPECT_FALSE(chosen->nonce.empty());

    const auto& options = s_server->Options();
    const std::string target = zarn::EncodeRequestTarget(object);
    const std::string cnonce = zarn::MakeCnonce();
    const zarn::DigestInput right{options.user, options.password, "GET", target, cnonce, 1};
    const std::string authorization = zarn::DigestAuthorization(*chosen, right);
    ASSERT_FALSE(authorization.empty());
    const Reply allowed = Get(s_server->Port(), object, authorization);
    EXPECT_EQ(allowed.status, 200u) << authorization;
    EXPECT_EQ(allowed.body, GetParam().body);

    const std::string otherCnonce = zarn::MakeCnonce();
    const zarn::DigestInput wrong{options.user, "wrong", "GET", target, otherCnonce, 2};
    const std::string wrongAuthorization = zarn::DigestAuthorization(*chosen, wrong);
    ASSERT_FALSE(wrongAuthorization.empty());
    EXPECT_EQ(Get(s_server->Port(), object, wrongAuthorization).status, 401u);
}

INSTANTIATE_TEST_SUITE_P(Objects, LighttpdDigest,
    ::testing::Values(GuardedFile{"/digest/secret.txt", "hidden by lighttpd"},
        GuardedFile{"/digest/a file.txt", "digest behind a blank"}),
    [](const auto& p) { return zarn::test::CaseName(p.param.object, p.index); });

// lighttpd with plain-text passwords offers SHA-256 besides MD5; we must
// prefer SHA-256 and every offered algorithm must be answered correctly.
class LighttpdAlgorithms : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char folder[] = "/tmp/zarn-fetch-plain-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        s_folder = folder;
        const std::string users = s_folder + "/users";
        std::FILE* file = std::fopen(users.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("bob:secret\n", file);
        std::fclose(file);
        zarn::test::LighttpdOptions options;
        options.extraConfig = "auth.backend := \"plain\"\n"
                              "auth.backend.plain.userfile = \""
            + users
            + "\"\n"
              "auth.require := (\"/digest/\" => (\"method\" => \"digest\", \"realm\" => \""
            + options.realm + "\", \"algorithm\" => \"MD5|SHA-256\", \"require\" => \"valid-user\"))\n";
        s_server = std::make_unique<LighttpdServer>(options);
        s_server->WriteFile("digest/secret.txt", "hidden by sha");
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        std::filesystem::remove_all(s_folder);
    }
    static inline std::unique_ptr<LighttpdServer> s_server;
    static inline std::string s_folder;
};

TEST_F(LighttpdAlgorithms, Sha256IsPreferredAndEveryOfferIsAnswered)
{
    const std::string object = "/digest/secret.txt";
    const Reply denied = Get(s_server->Port(), object);
    EXPECT_EQ(denied.status, 401u);
    const auto challenges = Challenges(denied);
    const zarn::AuthChallenge* chosen = zarn::ChooseChallenge(challenges);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->algorithm, "SHA-256");

    const auto& options = s_server->Options();
    size_t answered = 0;
    for (const auto& challenge : challenges) {
        if (challenge.scheme != "digest")
            continue;
        SCOPED_TRACE(challenge.algorithm);
        // Each answer needs the nonce of a reply of its own.
        const auto fresh = Challenges(Get(s_server->Port(), object));
        const auto same = std::find_if(
            fresh.begin(), fresh.end(), [&](const auto& c) { return c.algorithm == challenge.algorithm; });
        ASSERT_NE(same, fresh.end());
        const std::string cnonce = zarn::MakeCnonce();
        const zarn::DigestInput input{options.user, options.password, "GET", object, cnonce, 1};
        const std::string authorization = zarn::DigestAuthorization(*same, input);
        ASSERT_FALSE(authorization.empty());
        const Reply allowed = Get(s_server->Port(), object, authorization);
        EXPECT_EQ(allowed.status, 200u) << s_server->ErrorLog();
        EXPECT_EQ(allowed.body, "hidden by sha");
        ++answered;
    }
    EXPECT_GE(answered, 2u);
}

} // namespace
