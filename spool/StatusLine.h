#pragma once

#include <cstdint>
#include <string>

// The runner's progress line on a terminal: redrawn at most four times a
// second, kept within the width, erased before anything else is written.
// Without a terminal on standard error it does nothing.
class CStatusLine {
public:
    CStatusLine();
    bool Enabled() const { return m_enabled; }
    // Draws text unless the last draw was less than a quarter second ago.
    void Show(const std::string& text);
    // Blanks over the line, so that what follows starts on a clean one.
    void Clear();

private:
    void Write(const std::string& text);

    bool m_enabled;
    size_t m_shown = 0;
    std::int64_t m_nextDraw = 0;
};
