// SPDX-License-Identifier: MIT
// The one reading of a number that the command line, the link's port names
// and the simulator's options share.
#include "serial/Numbers.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(DecimalNumber, DigitsAloneUpToTheLimitWithoutOverflow)
{
    struct Case {
        const char* text;
        unsigned long max;
        std::optional<unsigned long> value;
    } cases[] = {
        {"0", 10, 0},
        {"19200", 100'000'000, 19200},
        {"007", 10, 7},
        {"3600000", 3'600'000, 3'600'000},
        {"3600001", 3'600'000, std::nullopt},
        {"9", 5, std::nullopt},
        {"5", 0, std::nullopt},
        {"99999999999999999999999", 100'000'000, std::nullopt},
        {"18446744073709551616", ~0ul, std::nullopt},
        {"", 10, std::nullopt},
        {" 1", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {"-1", 10, std::nullopt},
        {"1x", 10, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DecimalNumber(c.text, c.max), c.value) << '"' << c.text << '"';
    static_assert(DecimalNumber("512", 512) == 512ul);
}
