// SPDX-License-Identifier: MIT
// quillmar-cli: the programming run from a shell, for scripts and
// production lines. Same run, same words as the window; every image is
// checked before the board is touched, and every run ends with a result
// for each memory named.
#include "Doctor.h"
#include "HelpFooter.h"
#include "Job.h"
#include "TerminalFeedback.h"
#include "Tray.h"
#include "board/Board.h"
#include "board/ExitStatus.h"
#include "board/Refusals.h"
#include "board/Request.h"
#include "board/Results.h"
#include "help/HelpFormatter.h"
#include "ports/PortFilter.h"
#include "ports/PortReport.h"
#include "records/RecordsPostgres.h"
#include "run/Memories.h"
#include "run/Plan.h"
#include "run/Reset.h"
#include "serial/BaudRates.h"
#include "serial/Numbers.h"
#include "serial/SerialLink.h"
#include "station/PortWatch.h"
#include "station/RecordedBoard.h"
#include "station/Station.h"
#include "terminal/Console.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace {

using namespace quillmar;

// The bound on --progress-fd's number, shared by the option's check and by main, which reads the
// number again without testing for failure. Both must use the same bound.
constexpr unsigned long MaxFd = 1'000'000;

// The one reading of --baud's text: a rate of the table this build sets.
std::optional<long> RateNamed(const std::string& text)
{
    // The text must first read as a number within the bound, which also keeps the cast to long in
    // range, and RateProblem must then have nothing to say against it. Either failure gives no
    // rate, and the --baud option turns that into its message.
    const auto rate = DecimalNumber(text, 100'000'000);
    if (!rate || !RateProblem(static_cast<long>(*rate)).empty()) return std::nullopt;
    return static_cast<long>(*rate);
}

// Value checks that explain themselves in one line, with no type label in --help.
CLI::Validator Check(std::function<std::string(const std::string&)> problem)
{
    // CLI11 takes a returned text as the refusal and an empty one as consent. The value is passed
    // on as const, so a check made here can refuse a value but not rewrite it; --baud uses a
    // transform for that.
    return CLI::Validator([problem](std::string& value) { return problem(value); }, "");
}

// The command line's choices, the numbers mostly still as text that the checks in DeclareOptions
// have passed. An empty string stands for an option not given. ApplyJob may overwrite fields
// before RequestOf turns them into a RunRequest.
struct Options {
    bool verify = false;
    long baud = DefaultBaudRate;
    std::string timeout = std::to_string(DefaultReplyTimeoutMs);
    std::string format = "auto";
    std::string reset = "dtr";
    std::vector<std::string> ports;
    std::vector<std::string> portsMatching;
    std::string flash, eeprom, readFlash, readEeprom;
    bool verifyOnly = false;
    bool json = false;
    bool quiet = false;
    bool listPorts = false;
    bool plain = false;
    std::string progressFd;
    // Waiting for ports, trying again, the station and its records.
    std::string wait;
    // Left empty because the default hangs on --station; RequestOf fills it in.
    std::string retries;
    bool station = false;
    // With a default in place the text cannot tell whether the user gave the option, so
    // CheckChoices asks app.count instead. The same goes for serialFormat.
    std::string settle = "500";
    std::string units;
    std::string stationName;
    std::string records;
    std::string serialStart, serialAt, serialFormat = "u16le";
    // A job's file to run, and job make's name for one.
    std::string job;
    std::string name;
};

// Several boards, or ports to be found: results as a table, or a JSON array.
bool Tray(const Options& options)
{
    // A filter counts as several boards even when it finds just one, so the shape of the output
    // follows from the options and not from what is plugged in: --ports-matching with --json
    // prints an array for one board too.
    return !options.station && (options.ports.size() > 1 || !options.portsMatching.empty());
}

// Reported on stdout: the lines, or the one JSON object; for a tray, the
// table, or the array of the boards' objects.
void PrintResults(const Options& options, const std::vector<BoardResult>& boards)
{
    if (!Tray(options)) {
        // There is a first board here: CheckChoices demands at least one port or filter, and
        // outside a tray that leaves a single --port.
        const BoardResult& board = boards.front();
        if (options.json) {
            std::printf("%s\n", BoardJson(board).dump(2).c_str());
        } else {
            for (const std::string& line : ResultLines(board)) std::printf("%s\n", line.c_str());
        }
    } else if (options.json) {
        std::printf("%s\n", BoardsJson(boards).dump(2).c_str());
    } else {
        std::fputs(BoardsTable(boards).c_str(), stdout);
    }
    std::fflush(stdout);
}

// Ends the command before any port is touched.
int Refuse(const Options& options, const PerMemory<MemoryJob>& jobs, const std::vector<std::string>& ports,
           const std::string& why)
{
    // The reason goes to stderr in every mode. Stdout gets something only with --json, so that
    // whoever parses it finds a result even for a run that never began.
    std::fprintf(stderr, "quillmar-cli: %s\n", why.c_str());
    if (options.json && options.station) {
        // A station that never started: its summary, with why.
        const nlohmann::ordered_json out = {
            {"units", 0}, {"passed", 0}, {"failed", 0}, {"units_per_hour", 0.0}, {"error", why}};
        std::printf("%s\n", out.dump(2).c_str());
        std::fflush(stdout);
    } else if (options.json) {
        // Every port gets the same error and status. ChooseBoards returns no ports when it
        // refuses, but it refuses only where Tray holds, so PrintResults then writes an empty
        // array and does not reach for a first board.
        std::vector<BoardResult> boards;
        for (const std::string& port : ports) {
            boards.push_back(Asked(jobs, options.baud, options.verify, port));
            boards.back().error = why;
            boards.back().exitStatus = ExitUsage;
        }
        PrintResults(options, boards);
    }
    return ExitUsage;
}

std::string Joined(const std::vector<std::string>& texts, const char* between)
{
    std::string joined;
    // The separator goes in front of each text but the first: "serial=A50*" and "vid=0403" with "
    // or " between give "serial=A50* or vid=0403".
    for (const std::string& text : texts) joined += (joined.empty() ? "" : between) + text;
    return joined;
}

// The boards to run: the ports named, then those the filters find that
// are not named already. Empty `why` when they are good to run.
std::vector<std::string> ChooseBoards(const Options& options, std::string& why)
{
    std::vector<std::string> boards;
    for (const std::string& port : options.ports) {
        // Each port is held against all those before it with SamePort, since two different names
        // can lead to one device and two runs would then contend for it. The message tells a
        // repeated name from a second name for the same port.
        for (const std::string& before : boards) {
            if (SamePort(before, port)) {
                why = before == port ? "--port " + port + " is given twice"
                                     : "--port " + before + " and --port " + port + " are the same port";
                return {};
            }
        }
        boards.push_back(port);
    }
    if (options.portsMatching.empty()) return boards;

    std::vector<PortFilter> filters;
    for (const std::string& text : options.portsMatching) filters.push_back(ParsePortFilter(text, why));
    const std::vector<PortInfo> present = ListSerialPorts();
    const std::vector<std::string> matching = MatchingPorts(filters, present);
    const std::string asked = Joined(options.portsMatching, " or ");
    // Filters that find nothing refuse the whole command, even when --port names boards as well.
    // Refuse puts the program's name before the first line only, so the further lines bring it
    // themselves.
    if (matching.empty()) {
        why = "no port matches " + asked;
        for (const std::string& line : PresentPortLines(present)) why += "\nquillmar-cli: " + line;
        return {};
    }
    // The count is of all the ports the filters match, those named by --port included. With --port
    // COM3 and filters matching COM3 and COM4 it says 2, and the loop below adds just COM4.
    std::fprintf(stderr, "quillmar-cli: %zu %s %s\n", matching.size(),
                 matching.size() == 1 ? "port matches" : "ports match", asked.c_str());
    for (const std::string& port : matching) {
        bool named = false;
        for (const std::string& before : options.ports) named = named || SamePort(before, port);
        if (!named) boards.push_back(port);
    }
    return boards;
}

std::vector<PortFilter> Filters(const Options& options)
{
    std::vector<PortFilter> filters;
    std::string why;
    // Parsed afresh for the wait and for the station, which look for ports on their own. The
    // complaint is dropped, because text from the command line has already passed the check of
    // --ports-matching.
    for (const std::string& text : options.portsMatching) filters.push_back(ParsePortFilter(text, why));
    return filters;
}

// The options as the one schema of a run's settings.
RunRequest RequestOf(const Options& options)
{
    RunRequest request;
    request.ports = options.ports;
    request.portsMatching = options.portsMatching;
    request.baud = options.baud;
    // The entry is set only when there is a path, so an unset entry means no image for that
    // memory; ApplyJob reads a job's images by the same rule.
    if (!options.flash.empty()) request.images[Memory::Flash] = ImageSource{options.flash, std::nullopt};
    if (!options.eeprom.empty()) request.images[Memory::Eeprom] = ImageSource{options.eeprom, std::nullopt};
    request.readInto[Memory::Flash] = options.readFlash;
    request.readInto[Memory::Eeprom] = options.readEeprom;
    request.verify = options.verify;
    request.verifyOnly = options.verifyOnly;
    // The values from here on are dereferenced untested. That holds because the options' checks
    // use the same functions and bounds, and because ApplyJob writes its texts from values already
    // read. A check made wider without its bound here would let an empty optional through.
    request.format = *FormatNamed(options.format);
    request.reset = options.reset;
    request.timeoutMs = static_cast<int>(*DecimalNumber(options.timeout, MaxTimeoutMs));
    // The default is chosen here: 2 tries with --station, 0 without. A given "0" is not empty, so
    // it stays 0 for a station too.
    request.retries = options.retries.empty() ? (options.station ? 2 : 0)
                                              : static_cast<int>(*DecimalNumber(options.retries, MaxRetries));
    request.settleMs = static_cast<long>(*DecimalNumber(options.settle, MaxSettleMs));
    request.records = options.records;
    request.stationName = options.stationName;
    // Start and address stay unset when not given, whereas the format below is set in any case, to
    // "u16le" unless another was asked for.
    if (!options.serialStart.empty()) request.serialStart = options.serialStart;
    if (!options.serialAt.empty()) request.serialAt = options.serialAt;
    request.serialFormat = options.serialFormat;
    return request;
}

// A job's settings in place of the options it pins, its port selection
// only where the command line gives none.
void ApplyJob(const Job& job, Options& options)
{
    const RunRequest& r = job.request;
    // One --port or --ports-matching on the command line sets aside the job's whole selection; the
    // two are not merged.
    if (options.ports.empty() && options.portsMatching.empty()) options.portsMatching = r.portsMatching;
    options.baud = r.baud;
    // A memory the job has no image for gets an empty path, which RequestOf reads as no image.
    options.flash = r.images[Memory::Flash] ? r.images[Memory::Flash]->path : "";
    options.eeprom = r.images[Memory::Eeprom] ? r.images[Memory::Eeprom]->path : "";
    options.verify = r.verify;
    options.format = FormatName(r.format);
    options.reset = r.reset;
    options.timeout = std::to_string(r.timeoutMs);
    // A job without a number of retries leaves the option alone; if that is empty, RequestOf still
    // picks 0 or 2 by --station.
    if (r.retries) options.retries = std::to_string(*r.retries);
    if (r.settleMs) options.settle = std::to_string(*r.settleMs);
    options.serialStart = r.serialStart.value_or("");
    options.serialAt = r.serialAt.value_or("");
    options.serialFormat = r.serialFormat.value_or("u16le");
}

// What a job asks of where it runs: a job that numbers its boards runs
// where they are recorded. Empty when it can run.
std::string JobChoices(const Job& job, const Options& options)
{
    // Must run after ApplyJob, so that Tray sees the job's own port filters: they alone make a
    // tray, and a job that numbers its boards then needs --station. CheckChoices does not cover
    // the missing --records, because it counts what the command line gave and not what a job put
    // into the options.
    if (!job.NumbersBoards()) return {};
    if (Tray(options))
        return "--job: " + job.file + " numbers its units, and several boards at once keep no records; give a "
               "single --port or --station";
    if (options.records.empty()) return "--job: " + job.file + " numbers its units; give --records";
    return {};
}

Display DisplayOf(const Options& options)
{
    // Quiet goes before the rest. The test is on stderr, where the progress goes, so sending
    // stdout to a file leaves the live line as it is.
    return options.quiet ? Display::Quiet : console::IsTerminal(stderr) ? Display::Live : Display::Log;
}

// The boards' runs, each with its own feedback on stderr.
std::vector<BoardResult> Run(const Options& options, const Plan& plan, const RecordSetup& setup,
                             const std::vector<std::string>& ports, const RunControl& control)
{
    const Display display = DisplayOf(options);
    const bool escapes = console::TakesEscapes(stderr);
    // The record setup is not handed on, since CheckChoices refuses --records together with a
    // tray.
    if (Tray(options)) return RunBoards(plan, ports, display, escapes, control);
    BoardResult board = Asked(plan, ports.front());
    TerminalFeedback feedback(stderr, display, escapes);
    // With records the result comes back from RunRecordedBoard and replaces the board; without
    // them RunBoard fills in the board it is given.
    if (setup.records != nullptr) {
        board = RunRecordedBoard(plan, ports.front(), setup, board, feedback, control).result;
    } else {
        RunBoard(plan, ports.front(), feedback, board, control);
    }
    return {board};
}

// The station, to its end: the summary on stdout, and the exit status.
// `imagesChanged`: a job's check of its images before each board.
int RunStation(const Options& options, const Plan& plan, const RecordSetup& setup, const RunControl& control,
               std::function<std::string()> imagesChanged)
{
    StationSettings station;
    // An empty function unless a job is run, as main sets it only then.
    station.beforeEachBoard = std::move(imagesChanged);
    station.filters = Filters(options);
    station.ports = options.ports;
    station.settle = std::chrono::milliseconds(*DecimalNumber(options.settle, MaxSettleMs));
    // Without --units the setting keeps the default of StationSettings.
    if (!options.units.empty()) station.boards = static_cast<long>(*DecimalNumber(options.units, 1'000'000'000));
    const StationSummary summary =
        RunStation(plan, setup, station, DisplayOf(options), console::TakesEscapes(stderr), control);
    if (options.json) {
        // The rate is rounded to one decimal: 41.27 becomes 412.7, then 413, then 41.3.
        nlohmann::ordered_json out = {{"units", summary.boards},
                                      {"passed", summary.passed},
                                      {"failed", summary.failed},
                                      {"units_per_hour", std::round(summary.BoardsPerHour() * 10) / 10}};
        // The key is there only when the station stopped for a reason of its own, so a reader can
        // test for its presence.
        if (!summary.stopped.empty()) out["error"] = summary.stopped;
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        std::printf("%s\n", SummaryLine(summary).c_str());
    }
    std::fflush(stdout);
    // A signal settles the exit status before the counts are looked at: signal 2 gives
    // ExitSignalBase + 2 even when a board has failed.
    if (console::StopSignal() != 0) return ExitSignalBase + console::StopSignal();
    // A job's image that changed: nothing more could be sent.
    if (!summary.stopped.empty() && !summary.numbersUsedUp) return ExitUsage;
    // A station out of numbers has boards it could not program.
    return summary.failed == 0 && summary.stopped.empty() ? ExitSuccess : ExitVerifyFailed;
}

// A flash write's line at 10 %.
std::string ProgressExample()
{
    // The tenth is rounded up, so that the example is not short of 10 %: a total of 2001 gives
    // 201, where plain division would give 200.
    const std::uint32_t total = FactsOf(Memory::Flash).readBack;
    return "{\"port\":\"" + std::string(HelpPortExample()) + "\",\"event\":\"progress\",\"done\":"
        + std::to_string((total + 9) / 10) + ",\"total\":" + std::to_string(total) + "}";
}

// Every option, into `options`.
void DeclareOptions(CLI::App& app, Options& options)
{
    // Turning extra arguments off makes each --port take one value. An option bound to a vector in
    // CLI11 would otherwise go on to take the arguments that follow it.
    app.add_option(
           "-p,--port", options.ports,
           "Serial port: " + std::string(HelpPortNames()) + "; give it again for more boards, all programmed at once")
        ->type_name("PORT")
        ->allow_extra_args(false);
    app.add_option("--ports-matching", options.portsMatching,
                   "Every port present whose USB identity or path matches, all programmed at once: "
                   "vid=0403,pid=6001, serial=A50*, product=*FT232*, "
                       + std::string(HelpPathPattern())
                       + " (keys combined with commas; * and ? as in file names). May be given again")
        ->type_name("FILTER")
        ->allow_extra_args(false)
        ->check(Check([](const std::string& value) {
            // The filter is parsed only for its complaint here and thrown away; ChooseBoards and
            // Filters parse the text again.
            std::string why;
            ParsePortFilter(value, why);
            return why;
        }));
    app.add_option("-b,--baud", options.baud, "Baud rate, one of " + RatesOffered())
        ->type_name("RATE")
        ->capture_default_str()
        // Read here once, into the number the run takes.
        ->transform(CLI::Validator(
            [](std::string& value) {
                const std::optional<long> rate = RateNamed(value);
                if (!rate) return value + " is not a rate quillmar-cli sets; use one of " + RatesOffered();
                // CLI11 applies a transform before it converts the text, so what lands in
                // options.baud is the number written back here.
                value = std::to_string(*rate);
                return std::string();
            },
            ""));
    app.add_option("-f,--flash", options.flash,
                   "Flash image to write: Intel HEX (.hex from the toolchain) or raw bytes, told apart by content")
        ->type_name("FILE");
    // The sizes in the help are taken from FactsOf, so they follow the facts of the memories
    // without being typed twice.
    app.add_option("-e,--eeprom", options.eeprom,
                   "EEPROM image to write, at most " + std::to_string(FactsOf(Memory::Eeprom).maxImage)
                       + " bytes, the rest filled with 0xFF: Intel HEX (.eep) or raw")
        ->type_name("FILE");
    app.add_flag("-v,--verify", options.verify, "Read each memory written back and compare it with its image");
    app.add_flag("--verify-only", options.verifyOnly,
                 "Compare the --flash and --eeprom images with the device; nothing is erased or written");
    app.add_option("--read-flash", options.readFlash,
                   "Read the flash's first " + std::to_string(FactsOf(Memory::Flash).readBack)
                       + " bytes (all the device reads back) into FILE")
        ->type_name("FILE");
    app.add_option("--read-eeprom", options.readEeprom,
                   "Read the EEPROM's " + std::to_string(FactsOf(Memory::Eeprom).readBack) + " bytes into FILE")
        ->type_name("FILE");
    // capture_default_str copies the value as it stands at this call, so the defaults must be in
    // the options before they are declared; one set later would not show in --help.
    app.add_option("--format", options.format,
                   "How image files are read and read-backs written: auto (a .bin image raw, others Intel HEX found "
                   "by content; read-backs "
                   "as Intel HEX when named .hex or .eep, else raw), raw or ihex")
        ->type_name("FORMAT")
        ->capture_default_str()
        ->check(Check(FormatProblem));
    app.add_option("--reset", options.reset,
                   "How the board is reset before the greeting: the line pulsed, dtr, rts or both (dtr+rts); "
                   "none for a board reset by hand; or a sequence such as \"D1 W100 D0 W100\" (D or R for "
                   "the line, 1 or 0 for its level, W for a wait in milliseconds)")
        ->type_name("RESET")
        ->capture_default_str()
        ->check(Check([](const std::string& value) { return ParseReset(value).error; }));
    app.add_option("-t,--timeout", options.timeout, "Give up when the device is silent this many milliseconds")
        ->type_name("MS")
        ->capture_default_str()
        ->check(Check([](const std::string& value) {
            // Zero and text that does not read as a number end up in the same refusal, because a
            // failed read counts as 0. The smallest value let through is 1.
            return DecimalNumber(value, MaxTimeoutMs).value_or(0) > 0
                ? std::string()
                : value + " is not a time-out; give milliseconds from 1 to " + std::to_string(MaxTimeoutMs);
        }));
    app.add_flag("--json", options.json,
                 "Print the result as one JSON object on stdout instead of one line per memory (for several "
                 "boards, an array of them); with --list-ports, the ports as a JSON array");
    app.add_flag("-q,--quiet", options.quiet, "No progress on stderr; errors are still shown");
    app.add_option("--progress-fd", options.progressFd,
                   "Write the run's events to file descriptor FD as they come, one JSON object a line, e.g. "
                       + ProgressExample())
        ->type_name("FD")
        ->check(Check([](const std::string& value) {
            // Only the number is checked, and 0 is allowed. Whether the descriptor can be written
            // to shows later, when main opens it.
            return DecimalNumber(value, MaxFd) ? std::string() : value + " is not a file descriptor";
        }));
    app.add_flag("-l,--list-ports", options.listPorts,
                 "List the serial ports present (USB vendor, product, VID:PID, serial number) and exit");
    app.add_flag("--plain", options.plain, "With --list-ports: only the names --port accepts, one a line");
    auto count = [](const char* what, unsigned long max) {
        // Tests that there is a number, not its value, so 0 passes, unlike with --timeout. The
        // pointer to the wording is kept until the options are parsed, so it must be a literal or
        // live as long.
        return Check([what, max](const std::string& value) {
            return DecimalNumber(value, max) ? std::string()
                                             : value + " is not " + what + "; give 0 to " + std::to_string(max);
        });
    };
    // The bound is repeated in main, which reads the number again untested; change both together.
    app.add_option("--wait", options.wait,
                   "Wait up to this many seconds for the ports named (and for one the filters match) to appear")
        ->type_name("SECONDS")
        ->check(count("a number of seconds", 86'400));
    // The two defaults named in this text are the ones RequestOf applies, and have to be kept in
    // step with it.
    app.add_option("--retries", options.retries,
                   "When the greeting goes unanswered, reset the board and greet it again, up to N times; nothing "
                   "is tried again once the erase was sent (default 0; 2 with --station)")
        ->type_name("N")
        ->check(count("a number of tries", MaxRetries));
    app.add_flag("--station", options.station,
                 "Program every board plugged into a port that --port or --ports-matching selects, once, as it "
                 "appears; q on the terminal, Ctrl-C or --units stop");
    app.add_option("--settle", options.settle, "With --station: how long a port that appears waits before its run")
        ->type_name("MS")
        ->capture_default_str()
        ->check(count("a time in milliseconds", MaxSettleMs));
    // RunStation reads this number again with the same bound and without a test.
    app.add_option("--units", options.units, "With --station: stop once N units are recorded")
        ->type_name("N")
        ->check(count("a number of units", 1'000'000'000));
    // The help text and the type name below both ask what this build can do, so that --help offers
    // a URI only where one can be used.
    app.add_option("--records", options.records,
                   postgres_records::Available()
                       ? "Keep a row for every unit in this SQLite file (created when missing, on a local disk), "
                         "or on the PostgreSQL server that several stations share, named by a URI such as "
                         "postgresql://line@db.example/quillmar or libpq's \"host=db.example dbname=quillmar\"; "
                         "its password comes from PGPASSWORD, ~/.pgpass or a service file"
                       : "Keep a row for every unit in this SQLite file (created when missing, on a local disk); "
                         "this build has no PostgreSQL records")
        ->type_name(postgres_records::Available() ? "FILE|URI" : "FILE");
    app.add_option("--station-name", options.stationName, "The station's name in the records (default: the host's)")
        ->type_name("NAME");
    // This text and those of the two options below have no check here; they go into the RunRequest
    // as they were typed.
    app.add_option("--serial-start", options.serialStart,
                   "Give each unit a serial number from the records, the first no lower than N")
        ->type_name("N");
    app.add_option("--serial-at", options.serialAt, "The EEPROM address the serial number is written at")
        ->type_name("ADDR");
    app.add_option("--serial-format", options.serialFormat,
                   "How the number is written: u16le, u16be, u32le, u32be or ascii:D (D digits)")
        ->type_name("FORMAT")
        ->capture_default_str();
    // No exclusions are declared on the option itself: main has OptionsAgainstJob go over the
    // parsed options before the job is loaded.
    app.add_option("--job", options.job,
                   "Run the job in FILE (made by job make): its images, each refused unless its bytes give the "
                   "job's SHA-256, and its settings. Only the ports, --station, --units, --wait, --records, "
                   "--station-name and how the run is reported go with it")
        ->type_name("FILE");
    app.add_option("--name", options.name, "With job make: the job's name (default: its file's name without .qjob)")
        ->type_name("NAME");
}

}  // namespace

// The program's name (given, not taken from argv[0], so that help and the
// man page say "quillmar-cli"), version, footer and how it says a mistake.
void DescribeProgram(CLI::App& app)
{
    UseHelpFormatter(app);
    // CLI11 ends the parse for --version by throwing, as it does for --help, and the catch in main
    // turns that into ExitSuccess.
    app.set_version_flag("--version", std::string("quillmar-cli ") + QUILLMAR_VERSION);
    app.footer(HelpFooter());

    // This shapes what app.exit prints from the catch in main, and so covers the errors thrown by
    // CheckChoices as well as those of the parse.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        // A value refused by its check says itself what to give instead.
        const bool saysWhatToGive = dynamic_cast<const CLI::ValidationError*>(&e) != nullptr;
        return std::string("quillmar-cli: ") + e.what()
            + (saysWhatToGive ? "\n" : "\nRun with --help for more information.\n");
    });
}

// Choices that go together or not at all, checked once the options are read.
void CheckChoices(const CLI::App& app, const Options& options)
{
    // Not marked as required on the option, because job make, job check and --list-ports need no
    // port and have returned before this check. Filters that a job brought along count as well.
    if (options.ports.empty() && options.portsMatching.empty()) throw CLI::RequiredError("--port");
    if (options.station && (!options.readFlash.empty() || !options.readEeprom.empty()))
        throw CLI::ValidationError("--station", "programs boards; it reads none into a file");
    // Asked by count, since --settle always has a value and only the count tells whether it was
    // typed.
    for (const char* needsStation : {"--settle", "--units"}) {
        if (!options.station && app.count(needsStation) > 0) throw CLI::RequiresError(needsStation, "--station");
    }
    for (const char* needsRecords : {"--serial-start", "--serial-at", "--serial-format", "--station-name"}) {
        if (options.records.empty() && app.count(needsRecords) > 0) throw CLI::RequiresError(needsRecords, "--records");
    }
    // Start decides whether there is numbering at all, so an address or a format without it is
    // refused. When both are given, the message names --serial-at.
    if ((app.count("--serial-at") > 0 || app.count("--serial-format") > 0) && options.serialStart.empty())
        throw CLI::RequiresError(app.count("--serial-at") > 0 ? "--serial-at" : "--serial-format", "--serial-start");
    // This looks at the values and not the counts, so it holds for a start and an image that came
    // from a job too.
    if (!options.serialStart.empty() && options.eeprom.empty())
        throw CLI::ValidationError("--serial-start", "writes the number into the EEPROM image; give --eeprom");
    // A single filter makes a tray as well, so --ports-matching goes with --records only under
    // --station.
    if (Tray(options) && !options.records.empty())
        throw CLI::ValidationError("--records", "records one board, or a station's; give a single --port or --station");
}

// The order of the steps matters: the options are parsed and a job is put over them, the plan is
// made, and only then are ports waited for and chosen, so that contradictions are told without a
// wait. The progress descriptor and the records are opened last, before the first board is run. Up
// to that point a refusal leaves every board untouched.
int main(int argc, char** argv)
{
    // Taken before CLI11 sees the arguments, and only as the first word. The arguments are moved
    // on by one, so that "doctor" stands where the program's name was.
    if (argc > 1 && std::strcmp(argv[1], "doctor") == 0) return RunDoctor(argc - 1, argv + 1);
    CLI::App app{"Programs an AVR's flash and EEPROM through its serial bootloader, verifies them, reads them.",
                 "quillmar-cli"};
    DescribeProgram(app);
    Options options;
    DeclareOptions(app, options);
    // "job make FILE" and "job check FILE" come before the options.
    std::string notJob;
    // There are three outcomes: a text in notJob ends the program, a command is carried out after
    // the parse, and neither means an ordinary run.
    const std::optional<JobCommand> jobCommand = JobCommandOf(argc, argv, notJob);
    if (!notJob.empty()) {
        std::fprintf(stderr, "quillmar-cli: %s\n", notJob.c_str());
        return ExitUsage;
    }
    std::vector<char*> args(argv, argv + argc);
    // The command's words are removed right behind the program's name, so the parser meets only
    // options; no positional argument is declared that could take them.
    if (jobCommand) args.erase(args.begin() + 1, args.begin() + 1 + JobCommand::Words);
    std::optional<Job> job;
    try {
        app.parse(static_cast<int>(args.size()), args.data());
        // Returning here keeps CheckChoices out of it, so a job can be made without a port.
        // RequestOf may be called because the parse has passed every check it leans on.
        if (jobCommand && jobCommand->verb == JobCommand::Verb::Make)
            return MakeJob(app, jobCommand->file, options.name, RequestOf(options));
        if (jobCommand) {
            // With the command's words gone only the program's name is left, so a size above 1
            // means that options were given.
            if (args.size() > 1) throw CLI::ValidationError("job check", "takes only the job's file");
            return CheckJob(jobCommand->file);
        }
        if (!options.job.empty()) {
            std::string why = OptionsAgainstJob(app);
            // The job is loaded only if the options raise no complaint, and applied only if it
            // loads. JobChoices comes after ApplyJob because it judges the options as the job has
            // left them.
            if (why.empty() && (job = LoadJob(options.job, why))) {
                ApplyJob(*job, options);
                why = JobChoices(*job, options);
            }
            if (!why.empty()) {
                std::fprintf(stderr, "quillmar-cli: %s\n", why.c_str());
                return ExitUsage;
            }
        } else if (app.count("--name") > 0) {
            throw CLI::RequiresError("--name", "job make");
        }
        // Checked here: CLI11 would print the requirement into the option's help line.
        if (options.plain && !options.listPorts) throw CLI::RequiresError("--plain", "--list-ports");
        // Answered before CheckChoices, which would ask for a port.
        if (options.listPorts) {
            const auto ports = ListSerialPorts();
            if (options.plain && options.json) throw CLI::ExcludesError("--plain", "--json");
            const std::string list = options.json ? PortsJson(ports, 2) + "\n"
                : options.plain                   ? PortNames(ports)
                                                  : PortTable(ports);
            std::fputs(list.c_str(), stdout);
            return ExitSuccess;
        }
        CheckChoices(app, options);
    } catch (const CLI::ParseError& e) {
        // Help and version come through here as well, with a status of 0. CLI11 has a code of its
        // own for each kind of error; all of them become ExitUsage.
        int status = app.exit(e);
        return status == 0 ? ExitSuccess : ExitUsage;
    }

    // Options that contradict each other are a usage error, said before
    // any port is looked for; the rest is said for every board chosen.
    RunRequest request = RequestOf(options);
    // Has to come before the plan request is built from the request, or the plan would be made
    // without the job's pins.
    if (job) PinImages(*job, request);
    const PlanRequest planRequest = PlanRequestOf(request, Tray(options) || options.station);
    // Holds either the plan or the refusals. The pointer and references taken from it below point
    // into it, so it must not be assigned again or moved from while they are in use.
    Planned planned = MakePlan(planRequest);
    const Refused* refused = std::get_if<Refused>(&planned);
    if (refused && refused->refusals.front().Contradiction()) {
        std::fprintf(stderr, "quillmar-cli: %s\n", RefusalWords(refused->refusals.front()).c_str());
        return ExitUsage;
    }
    // Set up before the wait, so that Ctrl-C during it ends with the signal's status.
    console::CatchStopRequests();
    if (!options.wait.empty() && !options.station) {
        const std::chrono::seconds limit(*DecimalNumber(options.wait, 86'400));
        // Running out of time is not tested here: ChooseBoards then refuses filters without a
        // match, and a named port that is still missing is left to its run. A station is not made
        // to wait, since it takes ports as they appear.
        WaitForPorts(Filters(options), options.ports, limit, console::StopRequest());
        if (console::StopRequest().load()) return ExitSignalBase + console::StopSignal();
    }
    std::string badChoice;
    // A station gets the named ports as they are; its filters are handed over in RunStation and
    // not resolved now, since ports may come and go while it runs.
    const std::vector<std::string> ports = options.station ? options.ports : ChooseBoards(options, badChoice);
    const PerMemory<MemoryJob>& jobs = refused ? refused->jobs : std::get<Plan>(planned).jobs;
    // A wrong choice of ports is told before a refused plan, whose reason is repeated for each
    // chosen port.
    if (!badChoice.empty()) return Refuse(options, jobs, ports, badChoice);
    if (refused) return Refuse(options, jobs, ports, RefusalWords(refused->refusals.front()));

    std::optional<ProgressOutput> progress;
    if (!options.progressFd.empty()) {
        // The option's check has already read this number with the same bound, so the dereference
        // finds one.
        std::FILE* out = fdopen(static_cast<int>(*DecimalNumber(options.progressFd, MaxFd)), "w");
        if (out == nullptr)
            return Refuse(options, jobs, ports, "--progress-fd " + options.progressFd + ": " + std::strerror(errno));
        progress.emplace(out);
    }
    // A refused plan has returned above, so the variant holds a Plan here.
    const Plan& plan = std::get<Plan>(planned);
    // Owned by main to its end, and declared before the setup made from it, so that the store
    // outlives the runs that use it.
    std::unique_ptr<Records> records;
    std::string why;
    RecordSetup setup = SetUpRecords(request, plan, records, why);
    if (!why.empty()) return Refuse(options, jobs, ports, why);
    if (job) {
        setup.jobName = job->name;
        setup.jobSha256 = job->sha256;
    }
    // The progress pointer is null without --progress-fd. Otherwise it points into the optional
    // above, which has to stay alive and unchanged through the runs.
    const RunControl control{&console::StopRequest(), console::StopSignal, progress ? &*progress : nullptr};
    if (options.station) {
        std::function<std::string()> imagesChanged;
        // The plan request is captured by reference, which holds because the station has ended
        // before main returns. Without a job the function stays empty.
        if (job) imagesChanged = [&planRequest] { return ImagesChanged(planRequest); };
        return RunStation(options, plan, setup, control, imagesChanged);
    }
    const std::vector<BoardResult> boards = Run(options, plan, setup, ports, control);
    PrintResults(options, boards);
    return WorstStatus(boards);
}
