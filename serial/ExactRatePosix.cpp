// SPDX-License-Identifier: MIT
// POSIX sets only the rates it has a B constant for.
#include "ExactRate.h"

namespace quillmar {

bool SetExactRate(int, long)
{
    return false;
}

bool ExactRatesSettable()
{
    return false;
}

}  // namespace quillmar
