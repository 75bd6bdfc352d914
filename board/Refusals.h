// SPDX-License-Identifier: MIT
// Why a plan was refused, in the words of the command line, the station and the library.
#pragma once

#include "run/Plan.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace quillmar {

// Why a plan was refused, in the command line's words, after its name:
// "flash image fw.bin: No such file or directory", "--verify-only: needs
// --flash and/or --eeprom to compare". The library and the station say
// the same.
std::string RefusalWords(const Refusal& refusal);

}  // namespace quillmar
