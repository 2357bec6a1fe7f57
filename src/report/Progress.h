#pragma once
// The progress line that a body copy shows on a terminal: drawn on standard
// error from about a second into the copy, redrawn a few times a second, and
// erased when the copy ends, so that the console text afterwards is the same
// as without it, but for one line that a copy which showed it leaves once the
// page is stored: the size, the time taken and the rate.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <time.h>

// Whether standard error is a terminal, as found when the process started.
bool ProgressWanted();

class CProgressLine {
public:
    // total: the body's length, when the reply gave it.
    explicit CProgressLine(std::optional<std::uint64_t> total);
    ~CProgressLine() { Erase(); }
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    // Counts bytes that were copied; draws when the time has come.
    void Advance(size_t bytes)
    {
        m_bytes += bytes;
        if (m_broken)
            return;
        const std::int64_t now = Now();
        if (now >= m_nextDraw)
            Draw(now);
    }
    // Takes the line off the screen; it may be drawn again by Advance.
    void Erase();
    // The copy is over: takes the line off the screen for good.
    void Finish();
    // Once the page is stored: "Stored SIZE in TIME (RATE/s)", when the line
    // was shown; nothing otherwise.
    void ReportStored() const;

private:
    static std::int64_t Now() // nanoseconds; CLOCK_MONOTONIC is read without a system call
    {
        timespec t;
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    void Draw(std::int64_t now);

    std::optional<std::uint64_t> m_total;
    std::uint64_t m_bytes = 0;
    std::int64_t m_start;
    std::int64_t m_nextDraw;
    std::int64_t m_end = 0; // when the copy ended, set by Finish
    size_t m_shown = 0;     // columns the line on screen takes; 0 when none is
    bool m_drawn = false;   // the line was on the screen at some time
    bool m_broken = false;  // the terminal refused a write: no more drawing
};
