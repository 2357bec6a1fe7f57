// Real servers answer a rerun: nginx after a kill mid-body and after the page
// changed, nginx alone, behind squid and after the prompt, and lighttpd.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "JobFixture.h"
#include "ResumeParts.h"
#include "support/ByName.h"
#include "support/RealServers.h"
#include "support/ScriptedServer.h"

namespace zarn::test {
namespace {

// Polls cond for up to ten seconds.
template <class Cond> bool WaitUntil(Cond cond)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// nginx, whose /slow/ pages crawl after their first 160 KiB unless a Range
// is asked for: a first run is still inside the body when it is killed, and
// the rerun that resumes is quick.
class NginxResumeTest : public JobTest {
protected:
    static void SetUpTestSuite()
    {
        NginxOptions options;
        options.extraConfig = "location /slow/ { limit_rate_after 160k;\n"
                              "  if ($http_range = \"\") { set $limit_rate 2k; } }\n";
        s_nginx = std::make_unique<NginxServer>(options);
    }
    static void TearDownTestSuite() { s_nginx.reset(); }

    // Runs the job until its partial is recorded, then kills it as a reboot would.
    void KillMidBody()
    {
        ZarnProcess zarn({JobPath().string()});
        ASSERT_TRUE(WaitUntil([&] { return HasRecord(OutPath()); })) << "no partial was recorded";
        zarn.Signal(SIGKILL);
        EXPECT_EQ(zarn.Finish().signal, SIGKILL);
        ExpectJobKept();
    }

    // The status nginx logged for the latest request, once it has logged count requests.
    static std::string LatestStatus(size_t count)
    {
        std::vector<std::string> lines;
        WaitUntil([&] { return (lines = ReadLines(s_nginx->Folder() / "access.log")).size() >= count; });
        if (lines.size() < count)
            return "no log line";
        const std::string& line = lines.back();
        const size_t quote = line.find("\" ", line.find("HTTP/1.0\""));
        return quote == std::string::npos ? line : line.substr(quote + 2, 3);
    }

    static std::unique_ptr<NginxServer> s_nginx;
};

std::unique_ptr<NginxServer> NginxResumeTest::s_nginx;

TEST_F(NginxResumeTest, KilledMidBodyResumesWithA206)
{
    const std::string page = PatternBytes(11, 600 * 1024);
    s_nginx->WriteFile("slow/killed.bin", page);
    WriteJob(s_nginx->Url("/slow/killed.bin"));
    const size_t before = ReadLines(s_nginx->Folder() / "access.log").size();
    KillMidBody();
    ExpectCompleted(Run(), 200, page);
    EXPECT_EQ(LatestStatus(before + 2), "206");
}

// Same length, other bytes: nginx's ETag (its time and size) changes only
// with the second, so the new page is dated a minute on, as a real edit is.
TEST_F(NginxResumeTest, PageChangedBetweenRunsIsFetchedWhole)
{
    const std::string page = PatternBytes(13, 600 * 1024);
    const std::string changed = PatternBytes(17, 600 * 1024);
    s_nginx->WriteFile("slow/changed.bin", page);
    WriteJob(s_nginx->Url("/slow/changed.bin"));
    const size_t before = ReadLines(s_nginx->Folder() / "access.log").size();
    KillMidBody();
    const auto file = s_nginx->DocRoot() / "slow" / "changed.bin";
    const auto then = std::filesystem::last_write_time(file);
    s_nginx->WriteFile("slow/changed.bin", changed);
    std::filesystem::last_write_time(file, then + std::chrono::minutes(1));
    ExpectCompleted(Run(), 200, changed);
    EXPECT_EQ(LatestStatus(before + 2), "200");
}

// Real servers answer the rerun, alone, behind squid, and after the prompt.
// The first run goes through a stand-in proxy that replays the server's own
// head with a marked prefix and then cuts: the output ending up as that
// prefix followed by the server's rest proves the rerun appended to the
// partial, and that the server took the Range and If-Range it sent.
enum class Via { Direct, Squid, Prompt };

struct RealCase {
    const char* name;
    bool lighttpd;
    Via via;
    // The server answers the Range with the rest; else with the whole page.
    bool appended;
};

void PrintTo(const RealCase& c, std::ostream* out)
{
    *out << c.name;
}

class RealServerResumeTest : public JobTest, public ::testing::WithParamInterface<RealCase> {
protected:
    static void SetUpTestSuite()
    {
        s_nginx = std::make_unique<NginxServer>();
        s_lighttpd = std::make_unique<LighttpdServer>();
        for (const RealServer* server : {static_cast<RealServer*>(s_nginx.get()), static_cast<RealServer*>(s_lighttpd.get())}) {
            server->WriteFile("page.bin", Page());
            server->WriteFile("basic/page.bin", Page());
        }
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_lighttpd.reset();
    }
    static std::string Page() { return PatternBytes(19, 256 * 1024); }

    inline static std::unique_ptr<NginxServer> s_nginx;
    inline static std::unique_ptr<LighttpdServer> s_lighttpd;
};

TEST_P(RealServerResumeTest, AppendsTheServersRest)
{
    const RealCase& c = GetParam();
    const RealServer& server = c.lighttpd ? static_cast<const RealServer&>(*s_lighttpd) : *s_nginx;
    const std::string target = c.via == Via::Prompt ? "/basic/page.bin" : "/page.bin";
    // alice:secret, nginx's Basic user, for the head the stand-in replays.
    const RawReply real = RawHttpGet(server.Port(), target,
        c.via == Via::Prompt ? "Authorization: Basic YWxpY2U6c2VjcmV0\r\n" : "");
    ASSERT_EQ(real.status, 200) << real.head;
    constexpr size_t kCut = 100 * 1024;
    const std::string marked(kCut, 'm');
    WriteJob(server.Url(target));
    {
        ScriptedServer standIn(Play(real.head + "\r\n\r\n" + marked));
        RunOptions cutOptions;
        cutOptions.env = {{"http_proxy", standIn.Url("")}};
        EXPECT_EQ(Run(cutOptions).exitCode, 2);
        ASSERT_TRUE(HasRecord(OutPath()));
    }

    const std::string expected = c.appended ? marked + Page().substr(kCut) : Page();
    if (c.via == Via::Prompt) {
        RunOptions options;
        options.terminal = true;
        ZarnProcess zarn({JobPath().string()}, options);
        ASSERT_TRUE(zarn.WaitForTerminal("User name: "));
        zarn.Type("alice\n");
        ASSERT_TRUE(zarn.WaitForTerminal("Password: "));
        zarn.Type("secret\n");
        ExpectCompleted(zarn.Finish(), 200, expected);
        return;
    }
    std::unique_ptr<SquidServer> squid;
    RunOptions options;
    if (c.via == Via::Squid) {
        squid = std::make_unique<SquidServer>();
        options.env = {{"http_proxy", "http://127.0.0.1:" + std::to_string(squid->Port())}};
    }
    ExpectCompleted(Run(options), 200, expected);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerResumeTest,
    ::testing::Values(RealCase{"Nginx", false, Via::Direct, true},
        // lighttpd serves no range to an HTTP/1.0 request: its 200 is stored from the start.
        RealCase{"LighttpdIgnoresRangeOverHttp10", true, Via::Direct, false},
        RealCase{"NginxBehindSquid", false, Via::Squid, true}, RealCase{"NginxAfterThePrompt", false, Via::Prompt, true}),
    ByName());

} // namespace
} // namespace zarn::test
