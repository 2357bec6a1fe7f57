#pragma once
// Base of the class library's exceptions, which travel as heap pointers and
// are released by whoever catches them.
#include "compat/CObject.h"
#include "compat/WinTypes.h"

class CException : public CObject {
public:
    explicit CException(bool autoDelete = true)
        : m_bAutoDelete(autoDelete)
    {
    }
    ~CException() override = default;

    // Frees the object when it was allocated to be freed this way.
    void Delete();

    // Copies the error's text, cut to maxLength - 1 characters; false when there is none.
    virtual BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const;

protected:
    bool m_bAutoDelete;
};

// Copies text into a caller's buffer of maxLength characters, always terminated.
void CopyErrorText(const char* text, char* buffer, UINT maxLength);
