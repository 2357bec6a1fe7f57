#pragma once
// Narrow text string in the manner of the class library's CString.
#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    CString(const char* text)
        : m_str(text ? text : "")
    {
    }
    CString(const char* text, int length)
        : m_str(text, static_cast<size_t>(length))
    {
    }
    CString(std::string text)
        : m_str(std::move(text))
    {
    }
    CString(std::string_view text)
        : m_str(text)
    {
    }

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }

    // Position of the first ch at or after start, or -1.
    int Find(char ch, int start = 0) const;
    // Up to count characters from position first; out-of-range requests are clamped.
    CString Mid(int first, int count) const;
    CString Mid(int first) const;
    CString Left(int count) const;

    char operator[](int index) const { return m_str[static_cast<size_t>(index)]; }
    const char* GetString() const { return m_str.c_str(); }
    operator const char*() const { return m_str.c_str(); }
    const std::string& Str() const { return m_str; }
    std::string_view View() const { return m_str; }

    CString& operator+=(const CString& other)
    {
        m_str += other.m_str;
        return *this;
    }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }

private:
    std::string m_str;
};
