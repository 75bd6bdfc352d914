// SPDX-License-Identifier: MIT
// How status texts reach stderr: errors only, a log, or a live terminal.
#pragma once

namespace quillmar {

// How status texts reach stderr.
enum class Display {
    Quiet,  // errors only
    Log,    // one line per phase step of ten percent, so a log stays readable
    Live,   // a terminal: one line per phase, redrawn in place with a bar, bytes, time and rate
};

}  // namespace quillmar
