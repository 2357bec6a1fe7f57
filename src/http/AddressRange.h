#pragma once
// Address ranges in CIDR form, as no_proxy lists write them.
#include <string_view>

namespace zarn {

// True when address, an IPv4 or IPv6 literal (brackets allowed), lies in
// range: "a.b.c.d/n" or "v6/n" ("[v6]/n" too). The address is read as the
// name lookup reads it ("0x7f.1" too), for it is where the connection goes.
// Anything else, a host name or a range of the other family included, is no
// match.
bool InAddressRange(std::string_view address, std::string_view range);

} // namespace zarn
