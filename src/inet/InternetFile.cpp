/*
 * Reads the reply body through the exchange, turning its failures into thrown CInternetException
 * pointers, and closes that exchange.
 */
#include "inet/InternetFile.h"

#include "inet/InternetException.h"

CInternetFile::~CInternetFile()
{
    m_exchange.Close();
}

UINT CInternetFile::Read(void* buffer, UINT count)
{
    if (!m_bOpen)
        AfxThrowInternetException(m_dwContext, ERROR_INVALID_HANDLE);
    return TranslateInetErrors(
        m_dwContext, [&] { return static_cast<UINT>(m_exchange.ReadBody(buffer, count)); });
}

void CInternetFile::Close()
{
    if (!m_bOpen)
        return;
    // Cleared first, so a Read after Close throws ERROR_INVALID_HANDLE.
    m_bOpen = false;
    m_exchange.Close();
}
