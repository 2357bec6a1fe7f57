#pragma once
// Name lookup with a bounded wait.
#include <string>

#include <netdb.h>

namespace zarn {

// The addresses of host for service (a port number), to be freed with
// freeaddrinfo. A literal address needs no lookup; a name is looked up on a
// thread of its own, so that the wait for the resolver is bounded like every
// other network wait. Throws InetError 12007 when the name does not resolve,
// 12002 when the time runs out first.
addrinfo* Resolve(const std::string& host, const std::string& service, int timeoutMs);

} // namespace zarn
