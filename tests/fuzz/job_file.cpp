// The job file splitter: line 1 and line 2 of any text ReadJobFile can return.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "job/JobFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // What ReadJobFile hands on: the first bytes of the file, up to the first NUL.
    std::string_view bytes(
        reinterpret_cast<const char*>(data), std::min(size, static_cast<std::size_t>(kJobFileMaxBytes)));
    bytes = bytes.substr(0, bytes.find('\0'));
    const CString text(bytes);

    const CString url = GetJobUrl(text);
    const CString output = GetJobOutputFile(text);

    const std::size_t cr = bytes.find('\r');
    if (cr == std::string_view::npos) {
        FUZZ_CHECK(url.IsEmpty() && output.IsEmpty());
        return 0;
    }
    FUZZ_CHECK(url.View() == bytes.substr(0, cr));
    // Line 2 starts after the CR and the byte after it, and counts only when a CR ends it.
    const std::size_t start = cr + 2;
    const std::size_t end = start <= bytes.size() ? bytes.find('\r', start) : std::string_view::npos;
    if (end == std::string_view::npos)
        FUZZ_CHECK(output.IsEmpty());
    else
        FUZZ_CHECK(output.View() == bytes.substr(start, end - start));
    return 0;
}
