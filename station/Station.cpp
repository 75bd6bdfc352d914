// SPDX-License-Identifier: MIT
// The station's loop: ports watched, each new board settled and run on a thread, then counted.
#include "Station.h"

#include "PortWatch.h"
#include "StationScreen.h"
#include "board/ExitStatus.h"
#include "terminal/Console.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace quillmar {

namespace {

using Clock = std::chrono::steady_clock;

// The longest one pass of the station's loop waits, and so about the longest a typed key goes
// unseen.
constexpr auto KeyInterval = std::chrono::milliseconds(100);

// One port and the board on it. A port goes from Waiting to Settling when it appears, to Running
// when its thread starts, and to Done when the run is over; unplugging takes it back to Waiting.
// The loop's thread alone changes the state, while the run's thread writes `recorded` and then
// `finished`, and the loop reads `recorded` after joining.
struct Slot {
    std::string port;
    std::size_t row = 0;
    enum class State {
        Waiting,
        Settling,
        Running,
        Done
    } state = State::Waiting;
    bool present = false;
    // Remembers an unplugging during a run, since `present` is true again if the port came back
    // before the run ended.
    bool goneWhileRunning = false;
    Clock::time_point settledAt{};
    std::thread run;
    std::atomic<bool> finished{false};
    RecordedBoard recorded;
};

}  // namespace

std::string SummaryLine(const StationSummary& summary)
{
    char rate[32];
    // 30 boards in 1800 seconds give 30 * 3600 / 1800, printed as "60.0".
    std::snprintf(rate, sizeof rate, "%.1f", summary.BoardsPerHour());
    return std::to_string(summary.boards) + (summary.boards == 1 ? " unit, " : " units, ")
        + std::to_string(summary.passed) + " passed, " + std::to_string(summary.failed) + " failed, " + rate
        + " units per hour";
}

// One thread runs the loop: it takes keys, flushes the records, looks at the ports, moves each
// slot on and then waits for whatever is due next. Boards run on threads of their own, which use
// the locals here by reference, so every run must be joined before this returns.
StationSummary RunStation(const Plan& plan, const RecordSetup& setup, const StationSettings& settings, Display display,
                          bool escapes, const RunControl& control)
{
    const Clock::time_point began = Clock::now();
    const console::Size size = console::TerminalSize(stderr);
    StationScreen screen(stderr, display, escapes, size.columns, size.rows);
    PortWatch watch(settings.filters, settings.ports);
    const bool keys = console::StartKeys();
    // Held by pointer because a run keeps the address of its slot, which must not move when a new
    // port makes the vector grow.
    std::vector<std::unique_ptr<Slot>> slots;
    StationSummary summary;
    long started = 0;
    bool quitting = false;

    // Slots are never removed, so a port that comes back finds its old slot and its row on the
    // screen.
    auto slotFor = [&](const std::string& port) -> Slot& {
        for (auto& slot : slots)
            if (slot->port == port) return *slot;
        slots.push_back(std::make_unique<Slot>());
        slots.back()->port = port;
        slots.back()->row = screen.AddSlot(port);
        return *slots.back();
    };
    // Counts boards started, not ended: with a limit of 3 and three runs under way, no fourth one
    // starts, whether those pass or fail.
    auto wantMore = [&] { return !quitting && (!settings.boards || started < *settings.boards); };
    auto count = [&](Slot& slot) {
        // Joining comes first; it waits for a run still going and makes its result ready to read.
        slot.run.join();
        ++summary.boards;
        (slot.recorded.result.exitStatus == ExitSuccess ? summary.passed : summary.failed)++;
        if (!slot.recorded.numbersEnd.empty() && summary.stopped.empty()) {
            summary.stopped = slot.recorded.numbersEnd;
            summary.numbersUsedUp = true;
            quitting = true;
            screen.Say("station: " + summary.stopped + ": no more boards can be numbered; stopping once the runs "
                       "under way have ended");
        }
    };

    screen.Say(std::string("station: waiting for boards") + (keys ? "; q stops" : ""));
    // Both are due at once, so boards already plugged in are found on the first pass.
    Clock::time_point nextLook = Clock::now(), nextFlush = Clock::now();
    for (;;) {
        if (console::StopRequest().load()) break;
        // Takes all the keys typed since the last pass, until a negative value says there are
        // none.
        for (int key; (key = console::TakeKey()) >= 0;) {
            if ((key == 'q' || key == 'Q') && !quitting) {
                quitting = true;
                screen.Say("station: stopping once the runs under way have ended");
            }
        }
        const Clock::time_point now = Clock::now();
        if (setup.records != nullptr && now >= nextFlush) {
            // A store that spools while its server is away writes it out here.
            nextFlush = now + std::chrono::seconds(1);
            setup.records->Flush();
            screen.RecordsWaiting(setup.records->Pending() > 0 || setup.records->Waiting());
        }
        if (now >= nextLook) {
            nextLook = now + PortWatch::Interval;
            const PortWatch::Changes changes = watch.Look();
            for (const std::string& path : changes.passedOver) screen.Say(path + ": not a serial device; passed over");
            // Gone is handled before appeared: a port whose device was swapped between two looks
            // is in both lists and has to end up as plugged in.
            for (const std::string& port : changes.gone) {
                Slot& slot = slotFor(port);
                slot.present = false;
                if (slot.state == Slot::State::Running) {
                    // The run is left to end by itself, and the slot's state is settled once its
                    // thread has finished.
                    slot.goneWhileRunning = true;
                } else {
                    slot.state = Slot::State::Waiting;
                    screen.Unplugged(slot.row);
                }
            }
            for (const std::string& port : changes.appeared) {
                Slot& slot = slotFor(port);
                slot.present = true;
                if (slot.state == Slot::State::Running) continue;  // a new board once this one is over
                slot.state = Slot::State::Settling;
                slot.settledAt = now + settings.settle;
                screen.PluggedIn(slot.row);
            }
        }

        for (auto& slot : slots) {
            if (slot->state == Slot::State::Running && slot->finished.load()) {
                // Three ways on from here: the port is gone, so the slot waits; it went and came
                // back, so a new board is settling; or the same board is still there and is not
                // run again until it is unplugged.
                count(*slot);
                if (!slot->present) {
                    slot->state = Slot::State::Waiting;
                    screen.Unplugged(slot->row);
                } else if (slot->goneWhileRunning) {
                    slot->state = Slot::State::Settling;
                    slot->settledAt = Clock::now() + settings.settle;
                    screen.PluggedIn(slot->row);
                } else {
                    slot->state = Slot::State::Done;
                }
                slot->goneWhileRunning = false;
            }
            // A slot that has settled while no more boards are wanted stays as it is.
            if (slot->state == Slot::State::Settling && Clock::now() >= slot->settledAt && wantMore()) {
                // Checked as the board is about to start, so that no board
                // starts from a file that has changed since the last one.
                if (std::string why = settings.beforeEachBoard ? settings.beforeEachBoard() : std::string();
                    !why.empty()) {
                    // This makes `wantMore` false, so the slots after this one in the same pass
                    // start nothing either.
                    quitting = true;
                    summary.stopped = why;
                    screen.Say("station: " + why);
                    screen.Say("station: no more boards are started; stopping once the runs under way have ended");
                    continue;
                }
                ++started;
                slot->state = Slot::State::Running;
                // Left true by the slot's last run, it would have the new one counted before it
                // has ended.
                slot->finished = false;
                screen.Started(slot->row);
                Slot* own = slot.get();
                // The earlier thread was joined in `count`; assigning over one that is still
                // joinable would end the program. `own` is captured by value, as it goes out of
                // scope while the thread runs.
                own->run = std::thread([&, own] {
                    own->recorded = RunRecordedBoard(plan, own->port, setup, Asked(plan, own->port),
                                                     screen.BoardFeedbackOf(own->row), control);
                    // Shown from here, at once: the record is committed.
                    screen.Ended(own->row, own->recorded);
                    // Set last, because the loop may join the thread and reuse the slot as soon as
                    // it sees this.
                    own->finished = true;
                });
            }
        }

        const bool running = std::any_of(slots.begin(), slots.end(),
                                         [](const auto& slot) { return slot->state == Slot::State::Running; });
        // With runs still under way the loop goes on, so that they are counted and shown after a
        // `q` or the last board wanted.
        if (!running && !wantMore()) break;

        // Short enough for a key, a stop request or a board that ended to be
        // taken at once; a port that comes ends the wait early.
        Clock::time_point until = std::min(nextLook, Clock::now() + KeyInterval);
        for (const auto& slot : slots)
            if (slot->state == Slot::State::Settling) until = std::min(until, slot->settledAt);
        // Rounded up: 0.4 ms left becomes a wait of 1 ms, where rounding down would give 0 and
        // skip the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        // A wait cut short by a change brings the next look forward to now.
        if (left.count() > 0 && watch.Wait(left)) nextLook = Clock::now();
    }

    // A stop request reaches the runs through their control; they end as one run does.
    for (auto& slot : slots) {
        // Only a stop request leaves runs under way here; `count` waits for each.
        if (slot->state == Slot::State::Running) count(*slot);
    }
    console::StopKeys();
    summary.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    screen.Close();
    return summary;
}

}  // namespace quillmar
