// SPDX-License-Identifier: MIT
// What the command line's terminal and log show for a run's events.
#include "cli/TerminalFeedback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace quillmar;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when a row says so.
std::chrono::steady_clock::time_point virtualNow{};
// Replays scripted events into a TerminalFeedback and compares all it writes with the expected
// text. The small helpers each return a closure that makes one kind of Feedback call, and a row of
// the table strings them together into a run. Screen plays such a list against an in-memory
// stream. Time comes from virtualNow, which the progress events push forward, so elapsed times and
// speeds come out the same on every machine.
std::chrono::steady_clock::time_point Now()
{
    return virtualNow;
}

using Event = std::function<void(Feedback&)>;

Event Start(Memory memory, Action action, std::uint32_t total)
{
    // Captured by value, because the event runs long after this call has returned.
    return [=](Feedback& f) { f.PhaseStarted(memory, action, total); };
}
// Bytes from..to of the phase, each after `each` of the clock.
Event Bytes(std::uint32_t from, std::uint32_t to, std::uint32_t total, std::chrono::milliseconds each = 0ms)
{
    return [=](Feedback& f) {
        for (std::uint32_t done = from; done <= to; ++done) {
            // The clock moves before the report, so the first of four bytes at 500 ms each already
            // shows 0.50 s and 2 B/s. With the default of 0 ms no time passes, and the expected
            // lines carry no speed.
            virtualNow += each;
            f.Progress(done, total);
        }
    };
}
Event End(PhaseOutcome outcome = PhaseOutcome::Complete)
{
    return [=](Feedback& f) { f.PhaseEnded(outcome); };
}
Event Differs(Memory memory, std::uint32_t address)
{
    return [=](Feedback& f) { f.Mismatch(VerifyMismatch{memory, address, 0x12, 0x34, false}); };
}
Event Fault(ErrorKind kind, std::optional<Memory> memory = std::nullopt)
{
    return [=](Feedback& f) {
        // The memory stays empty for errors that belong to neither, such as NotResponding.
        RunError error;
        error.kind = kind;
        error.memory = memory;
        f.Error(error);
    };
}
Event RunEnd()
{
    return [](Feedback& f) { f.RunEnded(); };
}

std::string Screen(Display display, const std::string& prefix, const std::vector<Event>& events)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    // The stream allocates the buffer itself and sets buffer and size only on a flush or close.
    std::FILE* out = open_memstream(&buffer, &size);
    {
        // The inner block ends the feedback while its stream is still open.
        TerminalFeedback feedback(out, display, false, prefix, Now);
        for (const Event& event : events) event(feedback);
    }
    // Closing makes buffer and size final, so the copy must come after it; the buffer is then the
    // caller's to free.
    std::fclose(out);
    std::string screen(buffer, size);
    std::free(buffer);
    return screen;
}

}  // namespace

TEST(TerminalFeedback, EventsOnTheScreen)
{
    // Twenty bytes make 5% each, so the log gets a line at every second byte: byte 1 is 5% and
    // adds none, byte 2 gives 10%.
    const std::vector<Event> flashWrite = {Start(Memory::Flash, Action::Write, 20), Bytes(1, 20, 20), End(), RunEnd()};
    // A mismatch at the fourth byte, the drain after it, then the EEPROM.
    const std::vector<Event> failedVerify = {Start(Memory::Flash, Action::Verify, 10),
                                             Bytes(1, 3, 10),
                                             Differs(Memory::Flash, 3),
                                             Bytes(4, 9, 10),
                                             End(PhaseOutcome::Mismatch),
                                             Start(Memory::Eeprom, Action::Write, 4),
                                             Bytes(1, 4, 4),
                                             End(),
                                             RunEnd()};
    const std::vector<Event> fileErrors = {Fault(ErrorKind::FileError, Memory::Flash),
                                           Fault(ErrorKind::TooLarge, Memory::Eeprom), Fault(ErrorKind::NotResponding),
                                           RunEnd()};
    struct Row {
        const char* name;
        Display display;
        // Starts each phase line of a log, but in an error it follows the program's name.
        std::string prefix;
        // Progress may go on after a mismatch: failedVerify still reports bytes 4 to 9 of 10, and
        // no expected screen shows them.
        std::vector<Event> events;
        // Compared byte for byte, including each \r that redraws a live line and the spaces that
        // blank out the rest of a longer one. The bar has 16 cells, rounded down: 1 of 10 fills
        // one, 2 of 10 fills three (3.2) and 3 of 10 fills four (4.8).
        std::string screen;
    } rows[] = {
        {"a log keeps a line per ten percent", Display::Log, "", flashWrite,
         "Flash writing... 0%\nFlash writing... 10%\nFlash writing... 20%\nFlash writing... 30%\n"
         "Flash writing... 40%\nFlash writing... 50%\nFlash writing... 60%\nFlash writing... 70%\n"
         "Flash writing... 80%\nFlash writing... 90%\nFlash writing... 100%\n"},
        {"a failed verify stays in the log to the end", Display::Log, "/dev/ttyUSB0: ", failedVerify,
         "/dev/ttyUSB0: Flash veryfing... 10%\n/dev/ttyUSB0: Flash veryfing... 20%\n"
         "/dev/ttyUSB0: Flash veryfing... 30%\n/dev/ttyUSB0: Failed.\n/dev/ttyUSB0: EEPROM writing... 0%\n"
         "/dev/ttyUSB0: EEPROM writing... 25%\n/dev/ttyUSB0: EEPROM writing... 50%\n"
         "/dev/ttyUSB0: EEPROM writing... 75%\n/dev/ttyUSB0: EEPROM writing... 100%\n/dev/ttyUSB0: Failed.\n"},
        {"errors are notes with their words", Display::Log, "COM3: ", fileErrors,
         "quillmar-cli: COM3: Flash file error!\nquillmar-cli: COM3: EEPROM file is to large\n"
         "quillmar-cli: COM3: Device not responding!\n"},
        {"quiet shows the errors only", Display::Quiet, "", failedVerify, ""},
        {"quiet still shows an error",
         Display::Quiet,
         "",
         {Fault(ErrorKind::SpecifyFiles)},
         "quillmar-cli: Specify flash and/or EEPROM file\n"},
        {"live: one line per phase, redrawn, ending in its figures",
         Display::Live,
         "",
         {Start(Memory::Eeprom, Action::Read, 4), Bytes(1, 4, 4, 500ms), End(), RunEnd()},
         "\rEEPROM reading...  [----------------]   0%"
         "\rEEPROM reading...  [####------------]  25%  1/4 B  0.50 s  2 B/s"
         "\rEEPROM reading...  [########--------]  50%  2/4 B  1.00 s  2 B/s"
         "\rEEPROM reading...  [############----]  75%  3/4 B  1.50 s  2 B/s"
         "\rEEPROM reading   100%  4 B  2.00 s  2 B/s                       \n"},
        {"live: a mismatch stops the bar and leaves its word", Display::Live, "", failedVerify,
         "\rFlash veryfing...  [----------------]   0%"
         "\rFlash veryfing...  [#---------------]  10%  1/10 B  0.00 s"
         "\rFlash veryfing...  [###-------------]  20%  2/10 B  0.00 s"
         "\rFlash veryfing...  [####------------]  30%  3/10 B  0.00 s\n"
         "Failed.\n"
         "\rEEPROM writing...  [----------------]   0%"
         "\rEEPROM writing...  [####------------]  25%  1/4 B  0.00 s"
         "\rEEPROM writing...  [########--------]  50%  2/4 B  0.00 s"
         "\rEEPROM writing...  [############----]  75%  3/4 B  0.00 s"
         "\rEEPROM writing   100%  4 B  0.00 s                       \n"
         "Failed.\n"},
    };
    // The clock is not set back between rows. The last live row starts with it at 2 s and still
    // expects 0.00 s, so elapsed time must count from the phase's start.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Screen(row.display, row.prefix, row.events), row.screen);
    }
}
