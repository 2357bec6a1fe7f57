#include "StatusLine.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

#include "Text.h"

namespace {

constexpr std::int64_t kRedrawNs = 250000000;

size_t Columns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col;
    return 80;
}

// A runner sent to the background leaves the terminal alone.
bool InForeground()
{
    const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
    return foreground < 0 || foreground == ::getpgrp();
}

} // namespace

CStatusLine::CStatusLine()
    : m_enabled(::isatty(STDERR_FILENO) == 1)
{
}

void CStatusLine::Show(const std::string& text)
{
    if (!m_enabled)
        return;
    const std::int64_t now = MonotonicNs();
    if (now < m_nextDraw)
        return;
    m_nextDraw = now + kRedrawNs;
    if (!InForeground())
        return;
    // The last column stays free: a line reaching it may wrap, and a wrapped
    // line cannot be taken back with a carriage return.
    const size_t room = Columns() - 1;
    std::string line = text.substr(0, room);
    const size_t shown = line.size();
    line.append(std::min(m_shown, room) > shown ? std::min(m_shown, room) - shown : 0, ' ');
    Write("\r" + line);
    m_shown = shown;
}

void CStatusLine::Clear()
{
    if (!m_enabled || m_shown == 0)
        return;
    Write("\r" + std::string(m_shown, ' ') + "\r");
    m_shown = 0;
    m_nextDraw = 0;
}

void CStatusLine::Write(const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_enabled = false; // a terminal that hung up takes no more lines
            return;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}
