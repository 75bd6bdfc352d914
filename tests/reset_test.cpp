// SPDX-License-Identifier: MIT
// The reset choices read from their text: the named pulses, written sequences and each mistake.
#include "run/Reset.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

constexpr ModemLines Dtr = ModemLines::Dtr, Rts = ModemLines::Rts, Both = ModemLines::DtrAndRts;
ResetStep Set(ModemLines lines, bool asserted)
{
    return {.lines = lines, .asserted = asserted};
}
ResetStep Wait(int ms)
{
    return {.waitMs = ms};
}
std::string Waits(std::size_t count)
{
    std::string text;
    for (std::size_t k = 0; k < count; ++k) text += "W1 ";
    return text;
}

}  // namespace

TEST(ResetChoice, NamesAndSequencesGiveTheirSteps)
{
    const struct {
        const char* text;
        ResetSequence steps;
    } cases[] = {
        {"dtr", {Set(Dtr, true), Wait(100), Set(Dtr, false), Wait(100)}},
        {"rts", {Set(Rts, true), Wait(100), Set(Rts, false), Wait(100)}},
        {"dtr+rts", {Set(Both, true), Wait(100), Set(Both, false), Wait(100)}},
        {"none", {}},
        {"D1 W100 D0 W100", DefaultReset()},
        {"  r0,w0\tR1  W10000 ", {Set(Rts, false), Wait(0), Set(Rts, true), Wait(10000)}},
        {"W05", {Wait(5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ResetChoice choice = ParseReset(c.text);
        EXPECT_EQ(choice.error, "");
        ASSERT_TRUE(choice.sequence);
        EXPECT_EQ(*choice.sequence, c.steps);
    }
}

TEST(ResetChoice, AMistakeIsNamedAndGivesNoSequence)
{
    const std::string names = "dtr, rts, dtr+rts, none or a sequence such as \"D1 W100 D0 W100\"";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"DTR", "DTR is not " + names},
        {"rts+dtr", "rts+dtr is not " + names},
        {"", "give " + names},
        {" , ", "give " + names},
        {"D", "\"D\": D and R take 1 or 0"},
        {"R2", "\"R2\": D and R take 1 or 0"},
        {"D1 W", "\"W\": W takes milliseconds from 0 to 10000"},
        {"D1 W-5", "\"W-5\": W takes milliseconds from 0 to 10000"},
        {"W10001", "\"W10001\": W takes milliseconds from 0 to 10000"},
        {"W99999999999", "\"W99999999999\": W takes milliseconds from 0 to 10000"},
        {"D1 W1.5", "\"W1.5\": W takes milliseconds from 0 to 10000"},
        {"D1 X5", "\"X5\" is not a step: D or R with 1 or 0, or W with milliseconds"},
        {"D1;W100", "D1;W100 is not " + names},
        {Waits(MaxResetSteps + 1), "a sequence has at most 32 steps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ResetChoice choice = ParseReset(c.text);
        EXPECT_FALSE(choice.sequence);
        EXPECT_EQ(choice.error, c.error);
    }
    EXPECT_TRUE(ParseReset(Waits(MaxResetSteps)).sequence);
}
