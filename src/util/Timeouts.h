#pragma once
// The bounds on every wait, chosen once at the top (driver/main.cpp) and
// handed down: the session's connections and the job file's read take them
// from the same value.

namespace zarn {

constexpr int kDefaultTimeoutMs = 60000;

struct Timeouts {
    int connectMs = kDefaultTimeoutMs; // the whole race over the addresses
    int sendMs = kDefaultTimeoutMs;    // without progress
    int receiveMs = kDefaultTimeoutMs; // without progress; also the job file's writer, in all
};

} // namespace zarn
