#include "url/Idna.h"

#include <cstdint>

#include "url/Idn2Library.h"
#include "url/Url.h"
#include "util/Outcomes.h"
#include "util/ShownText.h"

namespace zarn {

namespace {

// A name longer than this is shown cut.
constexpr size_t kMaxShownHost = 256;

bool Refuse(std::string_view host, const std::string& reason, std::string* note)
{
    if (note != nullptr) {
        *note = OutcomeText(Outcome::HostNotConverted, {ShownText(host, kMaxShownHost), reason});
    }
    return false;
}

} // namespace

bool NeedsIdna(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 127) {
            return true;
        }
    }
    return false;
}

bool ToAsciiHostWith(const Idn2* lib, std::string_view whyNotLoaded, std::string_view host,
    std::string& ascii, std::string* note)
{
    ascii.clear();
    if (host.size() > kMaxUrlPart) {
        return Refuse(host, "it is longer than " + std::to_string(kMaxUrlPart) + " bytes", note);
    }
    // The library reads up to a NUL, which must not cut the name short.
    if (host.find('\0') != std::string_view::npos) {
        return Refuse(host, "it holds a NUL byte", note);
    }
    if (lib == nullptr) {
        return Refuse(host,
            std::string("the IDN library ") + kIdn2Library + " could not be loaded ("
                + std::string(whyNotLoaded) + "); install the package " + kIdn2Package,
            note);
    }
    const std::string text(host);
    uint8_t* converted = nullptr;
    const int rc = lib->idn2_lookup_u8(
        reinterpret_cast<const uint8_t*>(text.c_str()), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        lib->idn2_free(converted);
        if (rc == IDN2_ENCODING_ERROR) {
            return Refuse(host, "it is not valid UTF-8", note);
        }
        return Refuse(host, std::string("IDNA2008 refuses it (") + lib->idn2_strerror(rc) + ")", note);
    }
    std::string result(reinterpret_cast<const char*>(converted));
    lib->idn2_free(converted);
    // The mapping can yield what no host name holds: a ':' from a fullwidth
    // colon, a '/', a blank.
    if (!IsValidHostName(result)) {
        return Refuse(
            host, "it becomes '" + ShownText(result, kMaxShownHost) + "', which is no valid host name", note);
    }
    ascii = std::move(result);
    return true;
}

bool ToAsciiHost(std::string_view host, std::string& ascii, std::string* note)
{
    std::string whyNot;
    const Idn2* lib = LoadIdn2(whyNot);
    return ToAsciiHostWith(lib, whyNot, host, ascii, note);
}

// The port is split off first, so that a colon the mapping makes (from a
// fullwidth one) cannot become one.
bool ToAsciiHostPort(std::string_view hostPort, std::string& ascii, std::string* note)
{
    const size_t colon = hostPort.find(':');
    if (!hostPort.empty() && hostPort.front() == '[') {
        return false;
    }
    if (!ToAsciiHost(hostPort.substr(0, colon), ascii, note)) {
        return false;
    }
    if (colon != std::string_view::npos) {
        ascii += hostPort.substr(colon);
    }
    return true;
}

} // namespace zarn
