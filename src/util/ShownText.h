#pragma once
// Text from outside (a job file, a server, the environment) as zarn shows it
// on a console or terminal.
#include <cstddef>
#include <string>
#include <string_view>

namespace zarn {

// Every control byte becomes \xHH (two upper-case hex digits): C0, DEL, a byte
// 0x80..0x9F outside a UTF-8 sequence, and both bytes of a UTF-8 encoded
// U+0080..U+009F, since some terminals obey C1 controls in either form. A
// backslash is doubled only where the next character shown is 'x' or '\', so
// the shown form reads back to the same bytes. All other bytes, valid UTF-8
// and other bytes above 127 included, are shown as they are. Text longer than
// limit bytes is cut there, never inside a UTF-8 sequence, and "..." added.
std::string ShownText(std::string_view text, std::size_t limit = std::string_view::npos);

} // namespace zarn
