#pragma once
// A failure of the internet classes, carrying the error number callers know.
#include <string>

#include "compat/CException.h"
#include "compat/InetError.h"

class CInternetException : public CException {
public:
    explicit CInternetException(DWORD error, std::string detail = {}, DWORD_PTR context = 1, std::string proxy = {})
        : m_dwContext(context)
        , m_dwError(error)
        , m_strDetail(std::move(detail))
        , m_strProxy(std::move(proxy))
    {
    }

    // The text for m_dwError, closing line break kept; for 12003 (or wherever
    // the failure brought a text of its own) that text instead.
    BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const override;

    // The proxy (HOST:PORT) that could not be reached, or empty.
    const std::string& UnreachableProxy() const { return m_strProxy; }

    DWORD_PTR m_dwContext;
    DWORD m_dwError;

private:
    std::string m_strDetail;
    std::string m_strProxy;
};

[[noreturn]] void AfxThrowInternetException(
    DWORD_PTR context, DWORD error, std::string detail = {}, std::string proxy = {});

// Runs body, turning a failure of the HTTP client facility into a thrown CInternetException*.
template <typename Body> auto TranslateInetErrors(DWORD_PTR context, Body&& body) -> decltype(body())
{
    try {
        return body();
    } catch (zarn::InetError& e) {
        AfxThrowInternetException(context, e.code, std::move(e.detail), std::move(e.proxy));
    }
}
