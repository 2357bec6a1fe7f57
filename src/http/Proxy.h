#pragma once
// The proxy this system is configured with: http_proxy and no_proxy, read as
// curl and wget read them.
#include <optional>
#include <string>
#include <string_view>

#include "compat/InetError.h"
#include "compat/WinTypes.h"

namespace zarn {

struct ProxyConfig {
    bool enabled = false;
    std::string host; // without brackets for an IPv6 literal
    bool ipv6Literal = false;
    INTERNET_PORT port = 0;       // explicit, else 80
    std::string basicCredentials; // "user:password" from the proxy URL, or empty
    std::string noProxy;          // the no_proxy list as given

    // True when a request to host goes through the proxy.
    bool Applies(std::string_view host) const;
};

// Reads http_proxy (then no_proxy, else NO_PROXY) from the environment.
// An unusable setting (not an http URL, no host, a bad port) throws InetError
// with a text that names the setting (name); it is never silently bypassed.
ProxyConfig ReadProxyConfig(const char* proxy, const char* noProxy, std::string_view name = "http_proxy");
ProxyConfig ReadProxyConfigFromEnvironment();
// The proxy for https: https_proxy, else HTTPS_PROXY (a CGI client cannot
// set that one, as it can HTTP_PROXY), spoken to in plain http.
ProxyConfig ReadHttpsProxyConfigFromEnvironment();

} // namespace zarn
