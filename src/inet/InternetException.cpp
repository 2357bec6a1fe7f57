/*
 * Gives an internet failure its message text and throws it as a pointer to a new
 * CInternetException.
 */
#include "inet/InternetException.h"

#include "compat/ErrorText.h"

BOOL CInternetException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const
{
    if (helpContext)
        *helpContext = 0;
    const char* text = m_strDetail.empty() ? zarn::InetErrorText(m_dwError) : m_strDetail.c_str();
    CopyErrorText(text ? text : "", buffer, maxLength);
    // TRUE only when nonempty text was found; otherwise the buffer receives "".
    return text != nullptr && *text != '\0';
}

void AfxThrowInternetException(DWORD_PTR context, DWORD error, std::string detail, std::string proxy)
{
    throw new CInternetException(error, std::move(detail), context, std::move(proxy));
}
