#pragma once
// The two console streams. Standard output is buffered and flushed at each
// line's end; standard error is unit-buffered and tied to standard output, so
// that its text never overtakes earlier output when both go to one place.
#include <cstddef>
#include <string>
#include <string_view>

#include "compat/CString.h"

class CConsoleStream {
public:
    // capacity 0 makes the stream unit-buffered: every insertion goes out at once.
    CConsoleStream(int fd, char* buffer, size_t capacity, CConsoleStream* tie);

    CConsoleStream& operator<<(std::string_view text);
    CConsoleStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
    CConsoleStream& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
    CConsoleStream& operator<<(const CString& text) { return *this << text.View(); }
    CConsoleStream& operator<<(unsigned long number); // unsigned decimal, no padding
    CConsoleStream& operator<<(unsigned number) { return *this << static_cast<unsigned long>(number); }
    CConsoleStream& operator<<(CConsoleStream& (*manip)(CConsoleStream&)) { return manip(*this); }

    void Flush();

private:
    void WriteOut(const char* data, size_t length);

    int m_fd;
    char* m_buffer;
    size_t m_capacity;
    size_t m_used = 0;
    CConsoleStream* m_tie;
};

// Newline and flush.
CConsoleStream& endl(CConsoleStream& stream);

CConsoleStream& ConsoleOut();
CConsoleStream& ConsoleErr();
