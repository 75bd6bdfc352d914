// SPDX-License-Identifier: MIT
// The run's events spelled as the status texts and error messages: what
// real runs cannot force, in exact order.
#include "support/RecordingFeedback.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmar;
using namespace quillmar::test;

// Each row plays its events by hand and gives the complete list of texts, so an extra, missing or
// reordered one fails.
TEST(StatusTexts, EventsSpelledAsTheSystemsTexts)
{
    using Events = std::function<void(Feedback&)>;
    struct Row {
        const char* name;
        Events events;
        std::vector<std::string> texts;
    } rows[] = {
        {"a percentage that stands is passed on once",
         [](Feedback& f) {
             f.PhaseStarted(Memory::Flash, Action::Write, 300);
             // Seven events give three texts: 3 of 300 is exactly 1% and 6 is 2%, and the steps
             // between must add nothing.
             for (std::uint32_t done = 1; done <= 6; ++done) f.Progress(done, 300);
         },
         {"Flash writing... 0%", "Flash writing... 1%", "Flash writing... 2%"}},
        {"a verify's first text comes with its first byte",
         [](Feedback& f) {
             // The start gives no text here, unlike a write's or a read's; the first, 50%, comes
             // with 1 byte of 2.
             f.PhaseStarted(Memory::Eeprom, Action::Verify, 2);
             f.Progress(1, 2);
             f.Progress(2, 2);
         },
         {"EEPORM veryfing... 50%", "EEPORM veryfing... 100%"}},
        {"a read starts at 0%",
         [](Feedback& f) { f.PhaseStarted(Memory::Eeprom, Action::Read, 512); },
         {"EEPROM reading... 0%"}},
        {"the drain after a mismatch is quiet, and the end does not repeat it",
         [](Feedback& f) {
             f.PhaseStarted(Memory::Flash, Action::Verify, 4);
             f.Progress(1, 4);
             f.Mismatch(VerifyMismatch{Memory::Flash, 1, 0, 1, false});
             // These two would be 50% and 100%, but no percentage may follow the mismatch.
             f.Progress(2, 4);
             f.Progress(4, 4);
             f.PhaseEnded(PhaseOutcome::Mismatch);
             // The failure is still the last text, so neither the phase's end nor the run's adds a
             // second one.
             f.RunEnded();
         },
         {"Flash veryfing... 25%", "Failed."}},
        {"a later phase's texts, then the failure again at the end",
         [](Feedback& f) {
             f.PhaseStarted(Memory::Flash, Action::Verify, 1);
             f.Mismatch(VerifyMismatch{Memory::Flash, 0, 0, 1, false});
             f.PhaseEnded(PhaseOutcome::Mismatch);
             f.PhaseStarted(Memory::Eeprom, Action::Write, 512);
             f.PhaseEnded(PhaseOutcome::Stopped);
             // The EEPROM text has taken the failure's place by now, so the failure is given once
             // more to stand last.
             f.RunEnded();
         },
         {"Failed.", "EEPROM writing... 0%", "Failed."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new recorder for each row, so that neither texts nor a remembered failure carry over.
        RecordingFeedback feedback;
        row.events(feedback);
        EXPECT_EQ(feedback.Statuses(), row.texts);
        EXPECT_TRUE(feedback.Errors().empty());
    }
}

TEST(StatusTexts, EachErrorHasItsWords)
{
    // `memory` is empty for errors that belong to no one memory; for the others it picks the words
    // along with the kind.
    struct Row {
        ErrorKind kind;
        std::optional<Memory> memory;
        const char* words;
    } rows[] = {
        {ErrorKind::SpecifyFiles, std::nullopt, "Specify flash and/or EEPROM file"},
        {ErrorKind::FileError, Memory::Flash, "Flash file error!"},
        {ErrorKind::FileError, Memory::Eeprom, "EEPROM file error!"},
        {ErrorKind::TooLarge, Memory::Flash, "Flash file is too large"},
        {ErrorKind::TooLarge, Memory::Eeprom, "EEPROM file is to large"},
        {ErrorKind::PortError, std::nullopt, "Com port error!"},
        {ErrorKind::NotResponding, std::nullopt, "Device not responding!"},
    };
    // One recorder takes all the rows, so the errors' order and number are checked too.
    RecordingFeedback feedback;
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        RunError error;
        error.kind = row.kind;
        error.memory = row.memory;
        feedback.Error(error);
        expected.push_back(row.words);
    }
    EXPECT_EQ(feedback.Errors(), expected);
    EXPECT_TRUE(feedback.Statuses().empty());
}
