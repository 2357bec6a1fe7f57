#pragma once
// Host names that are not ASCII, converted to the A-label form that the
// resolver, the Host line, SNI and the certificate check use: IDNA2008 with
// the UTS #46 mapping, non-transitional (as curl and browsers do), by libidn2.
#include <string>
#include <string_view>

namespace zarn {

struct Idn2;

// True when text holds a byte above 127; only such a host is converted.
bool NeedsIdna(std::string_view text);

// Converts host, UTF-8, to a valid ASCII host name in ascii, loading libidn2
// on the first call. False when it cannot be: the text is too long or not
// UTF-8, IDNA refuses it, the result is no valid host name, or the library is
// missing; note (when given) then gets the line that says why, for standard
// error.
bool ToAsciiHost(std::string_view host, std::string& ascii, std::string* note);

// host[:port] with its host converted as by ToAsciiHost; an IPv6 literal
// is never converted.
bool ToAsciiHostPort(std::string_view hostPort, std::string& ascii, std::string* note);

// ToAsciiHost with lib, or, when lib is null, as if the library could not be
// loaded for whyNotLoaded. For tests.
bool ToAsciiHostWith(const Idn2* lib, std::string_view whyNotLoaded, std::string_view host,
    std::string& ascii, std::string* note);

} // namespace zarn
