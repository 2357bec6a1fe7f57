/*
 * CConsoleStream gathers text in a caller-supplied buffer and writes it to its descriptor when the
 * buffer fills, on Flush, or on endl. Before every insertion it flushes the stream it is tied to.
 * ConsoleErr has no buffer and is tied to ConsoleOut.
 */
#include "report/Console.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "util/AsciiText.h"
#include "util/Descriptor.h"

CConsoleStream::CConsoleStream(int fd, char* buffer, size_t capacity, CConsoleStream* tie)
    : m_fd(fd)
    , m_buffer(buffer)
    , m_capacity(capacity)
    , m_tie(tie)
{
}

CConsoleStream& CConsoleStream::operator<<(std::string_view text)
{
    // Done even for empty text, so that earlier output goes out first.
    if (m_tie)
        m_tie->Flush();
    if (text.empty())
        return *this;
    // With capacity 4096 and 4000 used, 200 bytes flush the 4000 and are buffered; 5000 bytes are
    // written at once. With capacity 0, all non-empty text goes straight out.
    if (m_used + text.size() > m_capacity) {
        Flush();
        if (text.size() > m_capacity) {
            WriteOut(text.data(), text.size());
            return *this;
        }
    }
    std::memcpy(m_buffer + m_used, text.data(), text.size());
    m_used += text.size();
    return *this;
}

CConsoleStream& CConsoleStream::operator<<(unsigned long number)
{
    char digits[24];
    return *this << zarn::DecimalDigits(number, digits);
}

void CConsoleStream::Flush()
{
    if (m_used == 0)
        return;
    size_t used = m_used;
    // Cleared before writing: a failed write is dropped and never retried.
    m_used = 0;
    WriteOut(m_buffer, used);
}

void CConsoleStream::WriteOut(const char* data, size_t length)
{
    // A console that is gone or full loses the text; the job itself goes on.
    (void)zarn::WriteAll(m_fd, data, length);
}

CConsoleStream& endl(CConsoleStream& stream)
{
    stream << "\n";
    stream.Flush();
    return stream;
}

CConsoleStream& ConsoleOut()
{
    static char buffer[4096];
    static CConsoleStream stream(STDOUT_FILENO, buffer, sizeof buffer, nullptr);
    return stream;
}

CConsoleStream& ConsoleErr()
{
    // Calling ConsoleOut here constructs it first.
    static CConsoleStream stream(STDERR_FILENO, nullptr, 0, &ConsoleOut());
    return stream;
}
