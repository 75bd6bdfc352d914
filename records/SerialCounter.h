// SPDX-License-Identifier: MIT
// What every store's counter does alike: the number an ask gets from where the counter stands.
#pragma once

#include "Records.h"

#include <cstdint>
#include <optional>

namespace quillmar::serial_counter {

// The number `ask` gets when the counter would give `next`: the larger of the two, or
// nullopt with a lasting error when that is past the ask's largest.
std::optional<std::int64_t> NumberFor(const SerialAsk& ask, std::int64_t next, RecordsError& error);

}  // namespace quillmar::serial_counter
