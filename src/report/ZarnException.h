#pragma once
// The program's own exception: a refused job, carrying its exit code.
#include "compat/CException.h"

class CZarnException : public CException {
public:
    explicit CZarnException(int exitCode = 0)
        : m_nExitCode(exitCode)
    {
    }
    ~CZarnException() override = default;

    int m_nExitCode;
};

// Throws a new CZarnException carrying exitCode. The caller reports first.
[[noreturn]] void FailJob(int exitCode);
