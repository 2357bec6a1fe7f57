#include "report/Progress.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "report/Console.h"
#include "report/ProgressText.h"
#include "report/Reports.h"
#include "compat/AfxWinInit.h"
#include "util/Descriptor.h"

namespace {

constexpr std::int64_t kFirstDraw = 1000000000; // a copy quicker than this shows nothing
constexpr std::int64_t kRedraw = 250000000;
constexpr size_t kDefaultColumns = 80;

size_t TerminalColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

// A job sent to the background keeps its terminal free of the line.
bool InForeground()
{
    const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
    return foreground < 0 || foreground == ::getpgrp();
}

} // namespace

bool ProgressWanted()
{
    return StandardErrorIsTerminal();
}

CProgressLine::CProgressLine(std::optional<std::uint64_t> total)
    : m_total(total)
    , m_start(Now())
    , m_nextDraw(m_start + kFirstDraw)
{
}

void CProgressLine::Draw(std::int64_t now)
{
    m_nextDraw = now + kRedraw;
    if (!InForeground())
        return;
    ProgressFigures figures;
    figures.bytes = m_bytes;
    figures.total = m_total;
    figures.seconds = static_cast<double>(now - m_start) / 1e9;
    // The last column stays free: a line that reaches it may wrap, and a
    // wrapped line cannot be taken back with a carriage return.
    const size_t room = TerminalColumns() - 1;
    std::string text = "\r" + FormatProgress(figures, room);
    const size_t columns = text.size() - 1;
    // Blanks cover what is left of a longer line before.
    const size_t covered = std::max(columns, std::min(m_shown, room));
    text.append(covered - columns, ' ');
    if (covered == 0)
        return;
    // Text written before stays before the line.
    ConsoleOut().Flush();
    m_shown = covered;
    m_drawn = true;
    // A terminal that hung up or refuses takes no more.
    if (zarn::WriteAll(STDERR_FILENO, text) != 0)
        m_broken = true;
}

void CProgressLine::Finish()
{
    m_end = Now();
    Erase();
}

void CProgressLine::ReportStored() const
{
    // A terminal that refused the line gets no more of it, nor does one that
    // the job was sent to the background from.
    if (!m_drawn || m_broken || m_end == 0 || !InForeground())
        return;
    const double seconds = static_cast<double>(m_end - m_start) / 1e9;
    const auto rate = static_cast<std::uint64_t>(static_cast<double>(m_bytes) / seconds);
    Report(zarn::Outcome::PageStored,
        {FormatBytes(m_bytes), FormatDuration(static_cast<std::uint64_t>(seconds)), FormatBytes(rate)});
}

void CProgressLine::Erase()
{
    if (m_shown == 0)
        return;
    std::string blank = "\r";
    blank.append(std::min(m_shown, TerminalColumns() - 1), ' ');
    blank += '\r';
    m_shown = 0;
    // Best effort: a failure here must not change how the job ends.
    if (zarn::WriteAll(STDERR_FILENO, blank) != 0)
        m_broken = true;
}
