// The URL cracker, as the job's URL reaches it (a C string) and as a view
// that may hold NUL bytes; the redaction and the shown form of the echo.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "inet/AfxParseURL.h"
#include "util/ShownText.h"

namespace {

// Nothing that could end or split the request line or a header.
bool SafeOnTheWire(std::string_view s)
{
    for (char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return false;
    }
    return true;
}

void CheckCracked(const zarn::CrackedUrl& url)
{
    FUZZ_CHECK(!url.path.empty() && url.path.size() <= zarn::kMaxUrlPart);
    FUZZ_CHECK(SafeOnTheWire(url.path));
    FUZZ_CHECK(url.path.find('#') == std::string::npos);
    FUZZ_CHECK(zarn::EncodeRequestTarget(url.path) == url.path);
    if (url.service != AFX_INET_SERVICE_HTTP)
        return;

    FUZZ_CHECK(url.path.front() == '/');
    FUZZ_CHECK(url.port != 0);
    FUZZ_CHECK(SafeOnTheWire(url.host));
    FUZZ_CHECK(url.ipv6Literal || zarn::IsValidHostName(url.host));

    // What goes on the wire cracks back to the same parts.
    const std::string again = "http://" + zarn::HostWithPort(url.host, url.ipv6Literal, url.port) + url.path;
    zarn::CrackedUrl second;
    FUZZ_CHECK(zarn::CrackUrl(again, second));
    FUZZ_CHECK(second.service == AFX_INET_SERVICE_HTTP);
    FUZZ_CHECK(second.host == url.host && second.ipv6Literal == url.ipv6Literal);
    FUZZ_CHECK(second.port == url.port && second.path == url.path);
}

// The echo's form of any text: the password masked the same way however often
// it is redacted; what the cracker takes for the password replaced, all else
// as it was; no byte that could end a line or start a terminal control.
void CheckShown(std::string_view text)
{
    const std::string redacted = zarn::RedactUrl(text);
    FUZZ_CHECK(zarn::RedactUrl(redacted) == redacted);
    const std::string shown = zarn::ShownText(redacted);
    for (char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    }
    zarn::CrackedUrl url;
    if (!zarn::CrackUrl(text, url) || url.password.empty())
        return;
    zarn::CrackedUrl masked;
    FUZZ_CHECK(zarn::CrackUrl(redacted, masked));
    FUZZ_CHECK(masked.password == "****" && masked.user == url.user);
    FUZZ_CHECK(masked.service == url.service && masked.host == url.host && masked.port == url.port);
    FUZZ_CHECK(masked.path == url.path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    DWORD service = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    const BOOL parsed = AfxParseURL(text.c_str(), service, server, object, port);
    zarn::CrackedUrl cracked;
    const bool ok = zarn::CrackUrl(text.c_str(), cracked);
    FUZZ_CHECK((parsed == TRUE) == ok);
    if (ok) {
        FUZZ_CHECK(service == cracked.service && port == cracked.port);
        FUZZ_CHECK(server.Str() == cracked.host && object.Str() == cracked.path);
        CheckCracked(cracked);
    } else {
        FUZZ_CHECK(service == AFX_INET_SERVICE_UNK && cracked.service == AFX_INET_SERVICE_UNK);
    }

    zarn::CrackedUrl whole;
    if (zarn::CrackUrl(text, whole))
        CheckCracked(whole);
    else
        FUZZ_CHECK(whole.service == AFX_INET_SERVICE_UNK && whole.host.empty() && whole.path.empty());
    CheckShown(text);
    return 0;
}
