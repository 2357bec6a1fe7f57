#pragma once
// Names for the cases of a parameterised test, so that a ctest line and a
// failure read as what the case tests rather than as a dump of its bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::test {

// A valid gtest name made from a case's index and input, as "3_http_h_80": every
// run of bytes other than letters and digits becomes one underscore and a long
// input is cut. The index keeps two inputs that read alike apart.
std::string CaseName(std::string_view text, std::size_t index);

} // namespace zarn::test
