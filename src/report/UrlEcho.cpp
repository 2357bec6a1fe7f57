#include "report/UrlEcho.h"

namespace {

bool AllDigits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

std::string MaskUrlPassword(std::string_view url)
{
    size_t authority = url.find("://");
    if (authority == std::string_view::npos)
        return std::string(url);
    authority += 3;
    size_t authorityEnd = url.find_first_of("/?#", authority);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = url.size();
    size_t colon = url.find(':', authority);
    if (colon == std::string_view::npos || colon >= authorityEnd) {
        // No password, unless one holds an unencoded '/', '?' or '#' before its ':'.
        colon = std::string_view::npos;
    }

    // The user info ends at the last '@' of the authority: a password may hold an '@' of its own.
    size_t at = url.rfind('@', authorityEnd - 1);
    if (at == std::string_view::npos || at < authority) {
        // A password holding an unencoded '/', '?' or '#' ends the authority early.
        // Unless what follows the ':' is a port, mask to the last '@': showing too
        // little is better than showing a secret.
        if (colon == std::string_view::npos || AllDigits(url.substr(colon + 1, authorityEnd - colon - 1)))
            return std::string(url);
        at = url.rfind('@');
        if (at == std::string_view::npos || at < authorityEnd)
            return std::string(url);
    }
    if (colon == std::string_view::npos || colon > at || colon + 1 == at)
        return std::string(url);
    std::string masked(url.substr(0, colon + 1));
    masked += "****";
    masked += url.substr(at);
    return masked;
}
