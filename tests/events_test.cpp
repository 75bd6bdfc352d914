// SPDX-License-Identifier: MIT
// Every kind of event a run reports, through every front end's listener: each shows what it should.
#include "board/ProgressStream.h"
#include "cli/TerminalFeedback.h"
#include "cli/Tray.h"
#include "run/Messages.h"
#include "run/StatusTexts.h"
#include "station/StationScreen.h"
#include "support/RecordingFeedback.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace quillmar;
using namespace quillmar::test;

namespace {

// One of each event, in an order a run can give them: a retried greeting,
// a flash verify that finds a difference, then the error that ends the run.
void EveryEvent(Feedback& feedback)
{
    // The second try of three; the tests look for these numbers as "try 2 of 3".
    feedback.Retrying(2, 3);
    feedback.PhaseStarted(Memory::Flash, Action::Verify, 6144);
    // One call per byte, as far as half the memory: 3072 of 6144 is the 50% the status texts are
    // searched for.
    for (std::uint32_t done = 1; done <= 3072; ++done) feedback.Progress(done, 6144);
    // The difference is put at 3072, right where the progress stopped.
    feedback.Mismatch(VerifyMismatch{Memory::Flash, 3072, 0x12, 0xED, false});
    // The phase is closed before the error is given, and RunEnded comes last; the progress
    // stream's test expects its lines in just this order.
    feedback.PhaseEnded(PhaseOutcome::Mismatch);
    RunError error;
    error.kind = ErrorKind::NotResponding;
    error.detail = "/dev/ttyUSB0";
    feedback.Error(error);
    feedback.RunEnded();
}

// What a listener wrote to its FILE, once it is done.
class Captured {
public:
    // tmpfile opens for writing and reading, so the text can be read back through the same stream,
    // and the file vanishes when closed.
    Captured() : file_(std::tmpfile()) {}
    // Closes the stream under whoever still holds File(), so a listener must be gone, or at least
    // silent, by then. The tests declare the Captured first for that reason.
    ~Captured() { std::fclose(file_); }
    std::FILE* File() { return file_; }
    // Reads from the start to the end each time, so it can be called again, as the failure
    // messages do, and gives the whole text once more.
    std::string Text()
    {
        // C requires a flush or a reposition between writing to a stream and reading from it.
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        // c is an int so that a byte 0xFF is not taken for EOF.
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        return text;
    }

private:
    std::FILE* file_;
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(Events, TheStatusTextsSpellEachAsTheSystemDoes)
{
    RecordedTexts sink;
    StatusTexts texts(sink);
    EveryEvent(texts);
    // No text for a retry: the window never asks for one.
    EXPECT_EQ(sink.Statuses().front(), "Flash veryfing... 0%");
    EXPECT_TRUE(sink.SawStatus("Flash veryfing... 50%"));
    EXPECT_EQ(sink.LastStatus(), text::Failed);
    // Compares the whole list: the error appears once, and the mismatch before it is not counted
    // as an error of its own.
    EXPECT_EQ(sink.Errors(), std::vector<std::string>{text::DeviceNotResponding});
}

TEST(Events, TheFanGivesEveryListenerEveryEventInOrder)
{
    RecordingFeedback first, second;
    // The null in the middle stands for a listener that is not there; the fan must pass over it
    // and still reach the second.
    FeedbackFan fan{&first, nullptr, &second};
    EveryEvent(fan);
    for (const RecordingFeedback* each : {&first, &second}) {
        EXPECT_EQ(each->retries, (std::vector<std::pair<int, int>>{{2, 3}}));
        EXPECT_EQ(each->LastStatus(), text::Failed);
        EXPECT_EQ(each->Errors(), std::vector<std::string>{text::DeviceNotResponding});
    }
    EXPECT_EQ(first.events.size(), second.events.size());
}

TEST(Events, TheProgressStreamGivesALineForEachKind)
{
    Captured out;
    ProgressOutput output(out.File());
    ProgressStream stream(output, "/dev/ttyUSB0");
    EveryEvent(stream);
    std::vector<std::string> kinds;
    // Read while the stream is still alive, so each line must have reached the FILE by the end of
    // its event, not on destruction.
    const std::string text = out.Text();
    // Walks from one "event":" to the next; the 9 is the length of that marker, which leaves at on
    // the first letter of the kind.
    for (std::size_t at = 0; (at = text.find("\"event\":\"", at)) != std::string::npos;) {
        at += 9;
        const std::string kind = text.substr(at, text.find('"', at) - at);
        // Neighbours of the same kind count once, so the 3072 progress calls show as a single
        // "progress", however many lines the stream makes of them.
        if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"retrying", "phase_started", "progress", "mismatch", "phase_ended", "error",
                                        "run_ended"}));
    // Matches a whole JSON object, so the names, the order of the fields and the numbers without
    // quotes are all fixed by this line.
    EXPECT_TRUE(Has(text, R"({"port":"/dev/ttyUSB0","event":"retrying","attempt":2,"attempts":3})")) << text;
}

TEST(Events, TheTerminalSaysTheTryTheFailureAndTheError)
{
    // Both displays must leave the same sentences behind, although they draw progress in their own
    // ways.
    for (Display display : {Display::Log, Display::Live}) {
        SCOPED_TRACE(display == Display::Log ? "log" : "live");
        Captured out;
        {
            // Lives in a block of its own, so that whatever it writes on destruction is in the
            // file before the text is read.
            TerminalFeedback terminal(out.File(), display, true);
            EveryEvent(terminal);
        }
        const std::string text = out.Text();
        EXPECT_TRUE(Has(text, "quillmar-cli: no answer to the greeting; reset, try 2 of 3\n")) << text;
        EXPECT_TRUE(Has(text, "Flash veryfing")) << text;
        // The newlines on both sides demand a line of its own, not a word left at the end of a
        // progress line.
        EXPECT_TRUE(Has(text, "\nFailed.\n")) << text;
        EXPECT_TRUE(Has(text, "quillmar-cli: Device not responding!\n")) << text;
    }
}

TEST(Events, TheTraysLineAndTheStationsGridShowTheTry)
{
    Captured tray;
    {
        // One port makes one line, reached as Board(0). The block ends its life before the file is
        // read.
        BoardLines lines(tray.File(), {"/dev/ttyUSB0"}, 100);
        EveryEvent(lines.Board(0));
    }
    EXPECT_TRUE(Has(tray.Text(), "quillmar-cli: /dev/ttyUSB0: no answer to the greeting; reset, try 2 of 3"))
        << tray.Text();
    EXPECT_TRUE(Has(tray.Text(), text::Failed)) << tray.Text();

    // The same events go through the station twice, once drawn as a grid and once written as a
    // log.
    for (bool grid : {true, false}) {
        SCOPED_TRACE(grid ? "grid" : "log");
        // The row shows the try until the board's first phase: the grid's
        // last frame, drawn as it closes, shows the row as it was left.
        Captured tried;
        {
            StationScreen screen(tried.File(), Display::Live, grid, 100, 24);
            const std::size_t slot = screen.AddSlot("/dev/ttyUSB0");
            // The slot is added, then started, and only then given events, the order both blocks
            // keep.
            screen.Started(slot);
            screen.BoardFeedbackOf(slot).Retrying(2, 3);
        }
        // The grid's row has its port in another place and needs only the short "try 2 of 3"; the
        // log has to say the whole sentence with the port in front.
        EXPECT_TRUE(
            Has(tried.Text(), grid ? "try 2 of 3" : "/dev/ttyUSB0: no answer to the greeting; reset, try 2 of 3"))
            << tried.Text();

        // A second file and screen for the full run, as the events after the try replace what the
        // row showed.
        Captured ran;
        {
            StationScreen screen(ran.File(), Display::Live, grid, 100, 24);
            const std::size_t slot = screen.AddSlot("/dev/ttyUSB0");
            screen.Started(slot);
            EveryEvent(screen.BoardFeedbackOf(slot));
        }
        // The error must name its port in both forms, since a station can show several boards.
        EXPECT_TRUE(Has(ran.Text(), "/dev/ttyUSB0: Device not responding!")) << ran.Text();
        // "verify failed" is asked of the grid alone.
        if (grid) {
            EXPECT_TRUE(Has(ran.Text(), "verify failed")) << ran.Text();
        }
    }
}
