/*
 * Loads GnuTLS at run time into a GnuTls table of function pointers, refusing versions older than
 * 3.6.5. LoadGnuTls keeps one table for the process and turns a failed load into an InetError
 * naming the package.
 */
#include "tls/GnuTls.h"

#include "compat/InetError.h"
#include "util/SharedLibrary.h"

namespace zarn {

namespace {

// TLS 1.3 came in 3.6.5.
constexpr const char* kLeastVersion = "3.6.5";

} // namespace

std::unique_ptr<GnuTls> OpenGnuTls(const char* file, std::string& whyNot)
{
    return OpenLibraryAs<GnuTls>(file, whyNot, [&](void* library, GnuTls& lib) {
#define ZARN_GNUTLS_RESOLVE(name) &&ResolveFunction(library, #name, lib.name, whyNot)
        // Each name expands to "&& ResolveFunction(...)", so resolving stops at the first missing
        // function, with whyNot saying which.
        return true ZARN_GNUTLS_FUNCTIONS(ZARN_GNUTLS_RESOLVE)
            && RequireVersion(lib.gnutls_check_version, kLeastVersion, whyNot);
#undef ZARN_GNUTLS_RESOLVE
    });
}

const GnuTls& LoadGnuTls()
{
    static std::string whyNot;
    // Initialised once: a failed load is not retried, and each later call throws again with the
    // same static whyNot.
    static const std::unique_ptr<GnuTls> lib = OpenGnuTls(kGnuTlsLibrary, whyNot);
    if (lib == nullptr) {
        throw InetError{ERROR_INTERNET_SECURITY_CHANNEL_ERROR,
            std::string("The TLS library ") + kGnuTlsLibrary + " could not be loaded (" + whyNot
                + "); install the package " + kGnuTlsPackage + "\n"};
    }
    return *lib;
}

} // namespace zarn
