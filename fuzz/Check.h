// SPDX-License-Identifier: MIT
// FUZZ_CHECK: a broken invariant said, then a crash, so that the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant: say which, then crash so the fuzzer keeps the input.
#define FUZZ_CHECK(condition, what)                                                           \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)
