/*
 * Thin wrappers over dlopen, dlsym and dlclose, plus a version check that names the found version
 * when it is too old.
 */
#include "util/SharedLibrary.h"

#include <dlfcn.h>

namespace zarn {

void* OpenLibrary(const char* file, std::string& whyNot)
{
    void* library = ::dlopen(file, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        whyNot = error != nullptr ? error : "cannot be loaded";
    }
    return library;
}

void* FindSymbol(void* library, const char* name)
{
    return ::dlsym(library, name);
}

void CloseLibrary(void* library)
{
    ::dlclose(library);
}

bool RequireVersion(const char* (*checkVersion)(const char*), const char* least, std::string& whyNot)
{
    if (checkVersion(least) != nullptr)
        return true;
    // Called with nullptr, the check_version function returns the library's own version string,
    // used here only to name it.
    whyNot = std::string("version ") + checkVersion(nullptr) + " is older than " + least;
    return false;
}

} // namespace zarn
