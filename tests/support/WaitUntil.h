#pragma once
// Waiting for what another thread or process does: the condition an assertion
// needs is polled up to a bound, never assumed after a fixed sleep or after
// some other event.
#include <chrono>
#include <thread>

namespace zarn::test {

// True as soon as ready() holds; false when within passes first. The bound is
// generous: a busy machine may take seconds for what usually takes none.
template <class Ready> bool WaitUntil(Ready ready, std::chrono::milliseconds within = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace zarn::test
