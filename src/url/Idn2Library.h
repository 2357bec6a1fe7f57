#pragma once
// libidn2, loaded at run time by the first host name that is not ASCII, so
// that jobs with ASCII names (nearly all) neither load it nor need it.
#include <idn2.h>

#include <memory>
#include <string>

#include "util/SharedLibrary.h"

namespace zarn {

// The library's file name; the package that brings it.
inline constexpr const char* kIdn2Library = "libidn2.so.0";
inline constexpr const char* kIdn2Package = "libidn2-0";

#define ZARN_IDN2_FUNCTIONS(X)                                                                               \
    X(idn2_check_version)                                                                                    \
    X(idn2_lookup_u8)                                                                                        \
    X(idn2_strerror)                                                                                         \
    X(idn2_free)

// Only the functions zarn calls, resolved once.
struct Idn2 {
    ZARN_IDN2_FUNCTIONS(ZARN_LIBRARY_POINTER)
};

// The library, loaded on first use and kept for the life of the process;
// nullptr, and why in whyNot, when it is missing or too old.
const Idn2* LoadIdn2(std::string& whyNot);

// Loads library from file; nullptr and why when it cannot. For tests.
std::unique_ptr<Idn2> OpenIdn2(const char* file, std::string& whyNot);

} // namespace zarn
