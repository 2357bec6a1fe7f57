#include "http/Proxy.h"

#include <cstdlib>

#include "url/Idna.h"
#include "http/AddressRange.h"
#include "url/Url.h"
#include "util/AsciiText.h"
#include "util/Outcomes.h"
#include "util/ShownText.h"

namespace zarn {
namespace {

constexpr size_t kMaxShownSetting = 256;

// hostNote: why its host could not be converted, or empty.
[[noreturn]] void Reject(std::string_view name, std::string_view setting, const std::string& hostNote = {})
{
    throw InetError{ERROR_INTERNET_INVALID_URL,
        OutcomeText(Outcome::ProxyUnusable, {name, ShownText(RedactUrl(setting), kMaxShownSetting)})
            + hostNote};
}

bool PercentDecode(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = HexDigitValue(text[i + 1]);
        const int low = HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

bool ParseCredentials(const CrackedUrl& url, ProxyConfig& config)
{
    std::string user;
    std::string password;
    if (!PercentDecode(url.user, user) || !PercentDecode(url.password, password)) {
        return false;
    }
    if (!user.empty() || !password.empty()) {
        config.basicCredentials = user + ":" + password;
    }
    return true;
}

// "localhost." and "localhost" name the same host: a final dot only roots
// the name, on either side of a comparison.
std::string_view WithoutFinalDot(std::string_view host)
{
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    return host;
}

// Strips what a no_proxy entry may carry besides the name: brackets around an
// IPv6 literal, a ":port" (not compared), a leading and a final dot.
std::string_view BareEntryHost(std::string_view entry)
{
    if (!entry.empty() && entry.front() == '[') {
        const size_t close = entry.find(']');
        return close == std::string_view::npos ? entry.substr(1) : entry.substr(1, close - 1);
    }
    const size_t colon = entry.find(':');
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
        entry = entry.substr(0, colon);
    }
    if (!entry.empty() && entry.front() == '.') {
        entry.remove_prefix(1);
    }
    return WithoutFinalDot(entry);
}

// The entry's host in the A-label form that target has; empty, so that it
// matches nothing, when it cannot be converted.
std::string_view AsciiEntryHost(std::string_view entry, std::string& ascii)
{
    const std::string_view host = BareEntryHost(entry);
    if (!NeedsIdna(host)) {
        return host;
    }
    ToAsciiHost(host, ascii, nullptr);
    return WithoutFinalDot(ascii);
}

bool MatchesEntry(std::string_view host, std::string_view entry)
{
    if (entry.empty()) {
        return false;
    }
    if (host.size() == entry.size()) {
        return EqualsNoCase(host, entry);
    }
    // A domain suffix counts only at a label boundary.
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.'
        && EqualsNoCase(host.substr(host.size() - entry.size()), entry);
}

} // namespace

bool ProxyConfig::Applies(std::string_view target) const
{
    if (!enabled) {
        return false;
    }
    if (target.size() >= 2 && target.front() == '[' && target.back() == ']') {
        target = target.substr(1, target.size() - 2);
    }
    target = WithoutFinalDot(target);
    std::string_view list = noProxy;
    std::string ascii;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view entry = TrimBlanks(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (entry == "*" || InAddressRange(target, entry) || MatchesEntry(target, AsciiEntryHost(entry, ascii))) {
            return false;
        }
    }
    return true;
}

ProxyConfig ReadProxyConfig(const char* proxy, const char* noProxy, std::string_view name)
{
    ProxyConfig config;
    config.noProxy = noProxy != nullptr ? noProxy : "";
    const std::string_view setting = proxy != nullptr ? proxy : "";
    const std::string_view trimmed = TrimBlanks(setting);
    if (trimmed.empty()) {
        return config;
    }
    // Without a scheme the setting is taken as http, as curl takes it; the
    // port then defaults to 80 too, the http port, not curl's 1080. A path
    // after the authority means nothing to a proxy; curl ignores it too.
    const std::string url
        = AuthorityStart(trimmed) != 0 ? std::string(trimmed) : "http://" + std::string(trimmed);
    CrackedUrl cracked;
    std::string hostNote;
    if (!CrackUrl(url, cracked, &hostNote) || cracked.service != AFX_INET_SERVICE_HTTP
        || !ParseCredentials(cracked, config)) {
        Reject(name, setting, hostNote);
    }
    config.host = std::move(cracked.host);
    config.ipv6Literal = cracked.ipv6Literal;
    config.port = cracked.port;
    config.enabled = true;
    return config;
}

namespace {

const char* NoProxyFromEnvironment()
{
    const char* noProxy = std::getenv("no_proxy");
    return noProxy != nullptr ? noProxy : std::getenv("NO_PROXY");
}

} // namespace

ProxyConfig ReadProxyConfigFromEnvironment()
{
    // Only the lower-case name: a CGI environment lets a client set HTTP_PROXY.
    return ReadProxyConfig(std::getenv("http_proxy"), NoProxyFromEnvironment());
}

ProxyConfig ReadHttpsProxyConfigFromEnvironment()
{
    const char* name = "https_proxy";
    const char* httpsProxy = std::getenv(name);
    if (httpsProxy == nullptr) {
        name = "HTTPS_PROXY";
        httpsProxy = std::getenv(name);
    }
    return ReadProxyConfig(httpsProxy, NoProxyFromEnvironment(), name);
}

} // namespace zarn
