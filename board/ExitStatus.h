// SPDX-License-Identifier: MIT
// The exit statuses scripts test for, and the one a run's outcome gives.
#pragma once

#include "run/RunDriver.h"

#include <string>

namespace quillmar {

// What scripts and production lines test for.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitVerifyFailed = 1,  // a verify failed, or the device differs from the image
    ExitUsage = 2,         // bad options, or an image that cannot be used: nothing was sent
    ExitRunError = 3,      // the run showed an error message
    ExitSignalBase = 128,  // stopped by signal n: 128 + n, as a shell reports it
};

// `stopSignal`: the signal behind an interrupted run.
inline int ExitStatusFor(const RunOutcome& outcome, int stopSignal)
{
    if (outcome.link == LinkStatus::Interrupted) return ExitSignalBase + stopSignal;
    if (outcome.errorShown) return ExitRunError;
    if (outcome.verifyFailed) return ExitVerifyFailed;
    return ExitSuccess;
}

}  // namespace quillmar
