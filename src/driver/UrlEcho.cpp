/*
 * Masks the password in a URL's user info for display. The URL comes back unchanged when it has no
 * "://", no '@' inside the authority, or no non-empty password.
 */
#include "driver/UrlEcho.h"

std::string MaskUrlPassword(std::string_view url)
{
    size_t authority = url.find("://");
    if (authority == std::string_view::npos)
        return std::string(url);
    authority += 3;
    size_t authorityEnd = url.find_first_of("/?#", authority);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = url.size();
    // The user info ends at the last '@': a password may hold an '@' of its own.
    size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string_view::npos || at < authority)
        return std::string(url);
    size_t colon = url.find(':', authority);
    if (colon == std::string_view::npos || colon > at || colon + 1 == at)
        return std::string(url);
    std::string masked(url.substr(0, colon + 1));
    masked += "****";
    masked += url.substr(at);
    return masked;
}
