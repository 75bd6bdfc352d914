// SPDX-License-Identifier: MIT
#pragma once

#include "run/RunDriver.h"

namespace quillmar {

// What scripts and production lines test for.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitVerifyFailed = 1,
    ExitUsage = 2,
    ExitRunError = 3,  // the run showed an error message
};

inline int ExitStatusFor(const RunOutcome& outcome)
{
    if (outcome.errorShown) return ExitRunError;
    if (outcome.verifyFailed) return ExitVerifyFailed;
    return ExitSuccess;
}

}  // namespace quillmar
