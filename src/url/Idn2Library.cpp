/*
 * Loads libidn2 at run time, resolves each function named by ZARN_IDN2_FUNCTIONS into an Idn2, and
 * refuses a version older than 2.0.0. LoadIdn2 loads it once per process and copies the stored
 * reason into whyNot on every call.
 */
#include "url/Idn2Library.h"

#include "util/SharedLibrary.h"

namespace zarn {

namespace {

// The UTS #46 processing flags came with 2.0.0.
constexpr const char* kLeastVersion = "2.0.0";

} // namespace

std::unique_ptr<Idn2> OpenIdn2(const char* file, std::string& whyNot)
{
    return OpenLibraryAs<Idn2>(file, whyNot, [&](void* library, Idn2& lib) {
#define ZARN_IDN2_RESOLVE(name) &&ResolveFunction(library, #name, lib.name, whyNot)
        return true ZARN_IDN2_FUNCTIONS(ZARN_IDN2_RESOLVE)
            && RequireVersion(lib.idn2_check_version, kLeastVersion, whyNot);
#undef ZARN_IDN2_RESOLVE
    });
}

const Idn2* LoadIdn2(std::string& whyNot)
{
    static std::string whyNotLoaded;
    static const std::unique_ptr<Idn2> lib = OpenIdn2(kIdn2Library, whyNotLoaded);
    whyNot = whyNotLoaded;
    return lib.get();
}

} // namespace zarn
