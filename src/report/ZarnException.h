#pragma once
// The program's own exception: a refused job, carrying its exit code.
#include <initializer_list>
#include <string_view>

#include "compat/CException.h"
#include "util/Outcomes.h"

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
// Reports the outcome (report/Reports.h) and fails the job with its exit code.
[[noreturn]] void FailJob(zarn::Outcome outcome, std::initializer_list<std::string_view> args = {});
