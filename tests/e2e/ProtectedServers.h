/*
 * Starts an nginx server with Basic and a lighttpd server with Digest once for the whole suite,
 * and writes the same page to each under its protected path. Target gives a test the URL and that
 * server's own credentials for the chosen scheme, so it is only usable after SetUpTestSuite.
 * Answer runs zarn on a pseudo-terminal, waits for each prompt in turn and types the user name,
 * then the password.
 */
#pragma once
// Real servers that ask for credentials, shared by the tests of a suite:
// nginx with Basic on /basic/ and lighttpd with Digest on /digest/.
#include <memory>
#include <string>
#include <string_view>

#include "JobFixture.h"
#include "support/RealServers.h"

namespace zarn::test {

inline constexpr char kProtectedBytes[] = "protected page\r\nwith\0bytes\xff";
// The length comes from sizeof minus the terminating NUL, so the embedded NUL and the trailing
// 0xff byte stay in the view; measuring the pointer as a C string would stop at the embedded NUL.
inline constexpr std::string_view kProtectedPage{kProtectedBytes, sizeof kProtectedBytes - 1};
inline constexpr const char* kUserPrompt = "User name: ";
inline constexpr const char* kPasswordPrompt = "Password: ";

enum class Scheme { Basic, Digest };

struct Protected {
    std::string url;
    std::string user;
    std::string password;
};

class ProtectedServersTest : public JobTest {
protected:
    static void SetUpTestSuite()
    {
        s_nginx = std::make_unique<NginxServer>();
        s_nginx->WriteFile("basic/page.bin", kProtectedPage);
        s_lighttpd = std::make_unique<LighttpdServer>();
        s_lighttpd->WriteFile("digest/page.bin", kProtectedPage);
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_lighttpd.reset();
    }

    static Protected Target(Scheme scheme)
    {
        if (scheme == Scheme::Basic)
            return {s_nginx->Url("/basic/page.bin"), s_nginx->Options().user, s_nginx->Options().password};
        return {
            s_lighttpd->Url("/digest/page.bin"), s_lighttpd->Options().user, s_lighttpd->Options().password};
    }

    // Answers the prompt with user and password on a terminal.
    RunResult Answer(const std::string& user, const std::string& password, RunOptions options = {})
    {
        // Set here whatever the caller passed, since zarn prompts only when it has a terminal;
        // without one it cancels instead.
        options.terminal = true;
        ZarnProcess zarn({JobPath().string()}, options);
        EXPECT_TRUE(zarn.WaitForTerminal(kUserPrompt)) << "no user name prompt";
        zarn.Type(user + "\n");
        EXPECT_TRUE(zarn.WaitForTerminal(kPasswordPrompt)) << "no password prompt";
        zarn.Type(password + "\n");
        return zarn.Finish();
    }

    // Static and inline so every test in the suite shares one server of each kind, created in
    // SetUpTestSuite and destroyed in TearDownTestSuite.
    inline static std::unique_ptr<NginxServer> s_nginx;
    inline static std::unique_ptr<LighttpdServer> s_lighttpd;
};

} // namespace zarn::test
