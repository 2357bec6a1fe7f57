#pragma once
// Libraries that only some jobs need (GnuTLS, libidn2), loaded with dlopen
// when first needed: other jobs neither map them nor need them installed.
// Each names its functions in an X-macro list; its struct holds one pointer
// per function (ZARN_LIBRARY_POINTER), resolved by ResolveFunction.
#include <memory>
#include <string>

// A member typed as the function name, declared by the library's header.
#define ZARN_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;

namespace zarn {

// Opens file with lazy binding (calls into its own dependencies that zarn
// never makes are not resolved, and their pages not touched) and its symbols
// kept local; nullptr and why when it cannot.
void* OpenLibrary(const char* file, std::string& whyNot);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

// Sets function to the library's symbol name; false, and why, when it has none.
template <typename Function>
bool ResolveFunction(void* library, const char* name, Function& function, std::string& whyNot)
{
    function = reinterpret_cast<Function>(FindSymbol(library, name));
    if (function == nullptr)
        whyNot = std::string("it has no ") + name;
    return function != nullptr;
}

// A new Lib whose functions resolve(library, lib) sets, all of them (by
// ResolveFunction) or false; nullptr and why when file cannot be opened or
// resolve fails, the library then closed again.
template <typename Lib, typename Resolve>
std::unique_ptr<Lib> OpenLibraryAs(const char* file, std::string& whyNot, Resolve&& resolve)
{
    void* library = OpenLibrary(file, whyNot);
    if (library == nullptr)
        return nullptr;
    auto lib = std::make_unique<Lib>();
    if (!resolve(library, *lib)) {
        CloseLibrary(library);
        return nullptr;
    }
    return lib;
}

// True when the library's check_version function accepts least; else false
// and why, naming the version found.
bool RequireVersion(const char* (*checkVersion)(const char*), const char* least, std::string& whyNot);

} // namespace zarn
