#pragma once
// Connection establishment over all of a host's addresses, raced as RFC 8305
// (Happy Eyeballs) describes: a host whose first address is dead costs a
// quarter of a second, not the whole connect timeout.
#include <vector>

#include <netdb.h>

namespace zarn {

// How long an attempt runs alone before the next address joins the race
// (the Connection Attempt Delay of RFC 8305).
inline constexpr int kAttemptDelayMs = 250;

// The order the addresses are tried in: the resolver's own (already sorted by
// RFC 6724) with the families taken in turn, each keeping its order. The first
// address leads, the first one of the other family follows it, and so on.
std::vector<const addrinfo*> RaceOrder(const addrinfo* list);

// Connects to the first address that accepts: the next attempt starts when
// the latest has run kAttemptDelayMs, or at once when one fails; the earlier
// ones go on. With no descriptor left, the next address waits until an attempt
// under way ends. timeoutMs bounds the whole race. Returns the winner's
// descriptor (non-blocking, close-on-exec); every other attempt is closed.
// Throws InetError 12029 when every attempt failed, 12002 when the time ran
// out first.
int ConnectFirst(const addrinfo* list, int timeoutMs);

} // namespace zarn
