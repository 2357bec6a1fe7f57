#include "net/Lookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>
#include <signal.h>

#include "compat/InetError.h"

namespace zarn {

namespace {

[[noreturn]] void Fail(DWORD code)
{
    throw InetError{code, {}};
}

// One lookup, shared by the caller and the thread that runs it: a lookup that
// outlives the caller's wait is freed by the thread when it is done.
struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int error = 0;
    addrinfo* list = nullptr;

    ~Lookup()
    {
        if (list != nullptr)
            ::freeaddrinfo(list);
    }
};

// Runs the lookup on a thread of its own that ends by returning. The C
// library's own (getaddrinfo_a) ends its thread by pthread_exit, which loads
// libgcc_s at that moment and aborts the process when no descriptor is left
// to load it with. The thread starts with every signal blocked, so that the
// signals meant for the job reach the main thread. False when no thread can
// be started.
bool Start(const std::shared_ptr<Lookup>& lookup)
{
    sigset_t all;
    sigset_t old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = true;
    try {
        std::thread([lookup] {
            addrinfo* list = nullptr;
            const int error
                = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &lookup->hints, &list);
            std::lock_guard lock(lookup->mutex);
            lookup->error = error;
            lookup->list = list;
            lookup->done = true;
            lookup->ended.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

} // namespace

addrinfo* Resolve(const std::string& host, const std::string& service, int timeoutMs)
{
    if (host.empty())
        Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* list = nullptr;
    const int literal = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (literal == 0 && list != nullptr)
        return list;
    if (literal == EAI_MEMORY)
        throw std::bad_alloc(); // not a name that failed to resolve

    const auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = service;
    lookup->hints = hints;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    if (!Start(lookup))
        Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);

    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock lock(lookup->mutex);
    if (!lookup->ended.wait_until(lock, deadline, [&] { return lookup->done; }))
        Fail(ERROR_INTERNET_TIMEOUT); // the thread frees what it finds
    if (lookup->error == EAI_MEMORY)
        throw std::bad_alloc();
    if (lookup->error != 0 || lookup->list == nullptr)
        Fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
    return std::exchange(lookup->list, nullptr);
}

} // namespace zarn
