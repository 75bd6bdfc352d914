// SPDX-License-Identifier: MIT
// One board's run from a JSON request to a JSON result, its events as JSON lines: the library's C++ side.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace quillmar {

struct JsonRun {
    int status = 0;      // the command line's exit status
    std::string result;  // the result's JSON object
};

// Runs the one board the request names, or refuses the request before any
// port opens (status 2, the result saying why). Each event goes to
// `onEvent` as its JSON line, on this thread, when it is set. `stop`,
// raised from anywhere, interrupts the run as Ctrl-C does.
JsonRun RunJsonRequest(const std::string& request, const std::function<void(const std::string&)>& onEvent,
                       const std::atomic<bool>* stop);

// The result of a call that failed inside the library (out of memory):
// an object with the result's fields, saying so.
std::string InternalErrorResult(const std::string& what);

}  // namespace quillmar
