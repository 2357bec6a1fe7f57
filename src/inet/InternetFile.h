#pragma once
// The body side of a request: reads from the reply, close.
#include "compat/CObject.h"
#include "http/HttpExchange.h"
#include "compat/WinTypes.h"

class CInternetFile : public CObject {
public:
    ~CInternetFile() override;
    CInternetFile(const CInternetFile&) = delete;
    CInternetFile& operator=(const CInternetFile&) = delete;

    // At most count bytes of the body; 0 at its end. Throws CInternetException*,
    // with error 6 once the request is closed.
    virtual UINT Read(void* buffer, UINT count);
    // Releases the connection; later calls do nothing.
    virtual void Close();

    bool IsOpen() const { return m_bOpen; }

protected:
    explicit CInternetFile(DWORD_PTR context)
        : m_dwContext(context)
    {
    }

    DWORD_PTR m_dwContext;
    bool m_bOpen = true;
    zarn::HttpExchange m_exchange;
};
