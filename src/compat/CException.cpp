/*
 * Releases exceptions that own themselves and copies error text into caller buffers, cut short but
 * always terminated.
 */
#include "compat/CException.h"

#include <cstring>

void CException::Delete()
{
    if (m_bAutoDelete)
        delete this;
}

BOOL CException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const
{
    if (helpContext)
        *helpContext = 0;
    CopyErrorText("", buffer, maxLength);
    return FALSE;
}

void CopyErrorText(const char* text, char* buffer, UINT maxLength)
{
    if (!buffer || maxLength == 0)
        return;
    size_t n = std::strlen(text);
    // maxLength is nonzero here, so with 4 and "abcdef" three bytes are copied before the
    // terminator.
    if (n > maxLength - 1)
        n = maxLength - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}
