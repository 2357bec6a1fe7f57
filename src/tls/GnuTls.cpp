#include "tls/GnuTls.h"

#include <dlfcn.h>

#include "compat/InetError.h"

namespace zarn {

namespace {

// TLS 1.3 came in 3.6.5.
constexpr const char* kLeastVersion = "3.6.5";

} // namespace

std::unique_ptr<GnuTls> OpenGnuTls(const char* file, std::string& whyNot)
{
    // Lazy binding: the library's own calls into its dependencies that zarn
    // never makes are not resolved, and their pages not touched.
    void* handle = ::dlopen(file, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        whyNot = error != nullptr ? error : "cannot be loaded";
        return nullptr;
    }
    auto lib = std::make_unique<GnuTls>();
#define ZARN_GNUTLS_RESOLVE(name)                                                                            \
    lib->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                 \
    if (lib->name == nullptr) {                                                                              \
        whyNot = "it has no " #name;                                                                         \
        ::dlclose(handle);                                                                                   \
        return nullptr;                                                                                      \
    }
    ZARN_GNUTLS_FUNCTIONS(ZARN_GNUTLS_RESOLVE)
#undef ZARN_GNUTLS_RESOLVE
    if (lib->gnutls_check_version(kLeastVersion) == nullptr) {
        whyNot = std::string("version ") + lib->gnutls_check_version(nullptr) + " is older than "
            + kLeastVersion;
        ::dlclose(handle);
        return nullptr;
    }
    return lib;
}

const GnuTls& LoadGnuTls()
{
    static std::string whyNot;
    static const std::unique_ptr<GnuTls> lib = OpenGnuTls(kGnuTlsLibrary, whyNot);
    if (lib == nullptr) {
        throw InetError{ERROR_INTERNET_SECURITY_CHANNEL_ERROR,
            std::string("The TLS library ") + kGnuTlsLibrary + " could not be loaded (" + whyNot
                + "); install the package " + kGnuTlsPackage + "\n"};
    }
    return *lib;
}

} // namespace zarn
