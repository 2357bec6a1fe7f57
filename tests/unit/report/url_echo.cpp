#include <gtest/gtest.h>

#include "report/UrlEcho.h"
#include "support/CaseName.h"

namespace {

struct EchoCase {
    const char* url;
    const char* shown;
};

class UrlEcho : public ::testing::TestWithParam<EchoCase> { };

TEST_P(UrlEcho, MasksOnlyThePassword)
{
    EXPECT_EQ(MaskUrlPassword(GetParam().url), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlEcho,
    ::testing::Values(EchoCase{"http://example.com/", "http://example.com/"},
        EchoCase{"http://user:secret@host/", "http://user:****@host/"},
        EchoCase{"http://user:secret@host", "http://user:****@host"},
        EchoCase{"http://user:secret@host:8080/a?b=c", "http://user:****@host:8080/a?b=c"},
        EchoCase{"http://user@host/", "http://user@host/"},
        EchoCase{"http://user:@host/", "http://user:@host/"},
        EchoCase{"http://user:p@ss:w@rd@host/x", "http://user:****@host/x"},
        EchoCase{"http://host/path@x:y", "http://host/path@x:y"},
        EchoCase{"http://host/?q=a:b@c", "http://host/?q=a:b@c"},
        EchoCase{"ftp://u:pw@h/f", "ftp://u:****@h/f"},
        EchoCase{"  http://u:pw@h/  ", "  http://u:****@h/  "},
        EchoCase{"http://host:80/", "http://host:80/"},
        // A password with an unencoded '/', '?' or '#' ends the authority early.
        EchoCase{"http://user:pa/ss@host/", "http://user:****@host/"},
        EchoCase{"http://user:p#ss@127.0.0.1:1/", "http://user:****@127.0.0.1:1/"},
        EchoCase{"http://user:p?ss@host/x?y", "http://user:****@host/x?y"},
        EchoCase{"http://host:8080/mail/a@b", "http://host:8080/mail/a@b"},
        EchoCase{"http://host:8080?to=a@b", "http://host:8080?to=a@b"}, EchoCase{"", ""},
        EchoCase{"no url at all", "no url at all"}),
    [](const auto& p) { return zarn::test::CaseName(p.param.url, p.index); });

} // namespace
