// SPDX-License-Identifier: MIT
// quillmar-cli doctor: its options and output; the checks themselves are ports/Doctor.h's.
#pragma once

namespace quillmar {

// quillmar-cli doctor [--port PORT] [--open] [--json], argv[0] being
// "doctor". Returns the exit status.
int RunDoctor(int argc, char** argv);

}  // namespace quillmar
