/*
 * Bounds handling for CString's search and substring calls: an out-of-range position gives -1 or a
 * clamped, possibly empty, result instead of a std::string exception.
 */
#include "compat/CString.h"

#include <algorithm>

int CString::Find(char ch, int start) const
{
    if (start < 0 || start >= GetLength())
        return -1;
    size_t pos = m_str.find(ch, static_cast<size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString CString::Mid(int first, int count) const
{
    first = std::clamp(first, 0, GetLength());
    // Example on a 5-character string: Mid(3, 10) keeps 2 characters, and Mid(-2, 3) starts at 0.
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_str.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Mid(int first) const
{
    return Mid(first, GetLength());
}

CString CString::Left(int count) const
{
    return Mid(0, count);
}
