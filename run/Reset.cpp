// SPDX-License-Identifier: MIT
// Reset sequences: strategies as pulses, the reset text parsed into steps, a sequence run.
#include "Reset.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillmar {

namespace {

// Turns reset text into a list of line changes and waits, and plays such a list on a link.
// ParseReset tries the strategy names first and builds those through PulseOf; other text is split
// at these blanks and each token goes through StepOf, the first bad one ending the parse with its
// message. RunReset then walks the finished sequence in order.
constexpr std::string_view Blanks = " \t,";

// The token must not be empty, which ParseReset's splitting ensures. The cast keeps toupper
// defined for bytes above 127 where char is signed.
char KindOf(std::string_view token)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
}

// A step's letter and digits: meant as a step, however wrong.
bool LooksLikeStep(std::string_view token)
{
    // A letter alone passes too, since an empty rest holds no non-digit: "D" and "D5" look like
    // steps, "dtr2" does not.
    return std::string_view("DRW").find(KindOf(token)) != std::string_view::npos
        && token.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<ResetStep> StepOf(std::string_view token, std::string& error)
{
    const auto quoted = [&] { return "\"" + std::string(token) + "\""; };
    const char kind = KindOf(token);
    const std::string_view value = token.substr(1);
    if (kind == 'D' || kind == 'R') {
        // Compared as text, so "D01" is refused although its value is 1.
        if (value == "1" || value == "0")
            return ResetStep{.lines = kind == 'D' ? ModemLines::Dtr : ModemLines::Rts, .asserted = value == "1"};
        error = quoted() + ": D and R take 1 or 0";
        return std::nullopt;
    }
    if (kind == 'W') {
        int ms = -1;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // from_chars stops at the first character it cannot use, so the end is compared as well:
        // "W100ms" would otherwise pass as 100. It also accepts a minus sign, hence the test for
        // less than 0.
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || ms < 0 || ms > MaxResetWaitMs) {
            error = quoted() + ": W takes milliseconds from 0 to " + std::to_string(MaxResetWaitMs);
            return std::nullopt;
        }
        return ResetStep{.waitMs = ms};
    }
    error = quoted() + " is not a step: D or R with 1 or 0, or W with milliseconds";
    return std::nullopt;
}

}  // namespace

ResetSequence PulseOf(ModemLines lines)
{
    // A step without lines counts as a wait in RunReset, so no lines must give no steps at all.
    if (lines == ModemLines::None) return {};
    return {{.lines = lines, .asserted = true}, {.waitMs = 100}, {.lines = lines, .asserted = false}, {.waitMs = 100}};
}

ResetChoice ParseReset(std::string_view text)
{
    // The whole text must match, case included: "DTR" is no strategy and goes on to be split.
    // "none" yields a sequence that is present but empty, unlike the nullopt of an error.
    for (const ResetStrategy& s : ResetStrategies)
        if (text == s.name) return {PulseOf(s.lines), {}};

    std::vector<std::string_view> tokens;
    for (std::size_t at = text.find_first_not_of(Blanks); at != std::string_view::npos;
         at = text.find_first_not_of(Blanks, at)) {
        // The last token has no blank after it, so npos is cut to the text's length; the next
        // search then starts at the end and stops the loop.
        const std::size_t end = std::min(text.find_first_of(Blanks, at), text.size());
        tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    std::string names;
    for (const ResetStrategy& s : ResetStrategies) names += std::string(s.name) + ", ";
    // The list's last ", " makes way for the closing words: "... dtr+rts, none or a sequence such
    // as ...".
    names.replace(names.size() - 2, 2, " or a sequence such as \"D1 W100 D0 W100\"");
    if (tokens.empty()) return {std::nullopt, "give " + names};
    if (tokens.size() > MaxResetSteps)
        return {std::nullopt, "a sequence has at most " + std::to_string(MaxResetSteps) + " steps"};

    ResetSequence sequence;
    for (std::string_view token : tokens) {
        std::string error;
        const std::optional<ResetStep> step = StepOf(token, error);
        if (!step) {
            // A lone word unlike a step is answered with the list of names, as for "dts"; "D5"
            // keeps StepOf's own message.
            if (tokens.size() == 1 && !LooksLikeStep(token))
                return {std::nullopt, std::string(text) + " is not " + names};
            return {std::nullopt, error};
        }
        sequence.push_back(*step);
    }
    return {sequence, {}};
}

LinkStatus RunReset(Link& link, const ResetSequence& sequence)
{
    for (const ResetStep& step : sequence) {
        // Lines decide the kind of step: where they are set, waitMs is not looked at.
        if (step.lines != ModemLines::None) {
            link.SetModemLines(step.lines, step.asserted);
        } else if (LinkStatus s = link.Wait(step.waitMs); s != LinkStatus::Ok) {
            return s;
        }
    }
    return LinkStatus::Ok;
}

}  // namespace quillmar
