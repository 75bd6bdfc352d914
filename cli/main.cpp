// SPDX-License-Identifier: MIT
// quillmar-cli: the programming run from a shell, for scripts and
// production lines. Same run, same words as the window; every image is
// checked before the board is touched, and every run ends with a result
// for each memory named.
#include "Boards.h"
#include "Console.h"
#include "ExitStatus.h"
#include "PortFilter.h"
#include "PortReport.h"
#include "Results.h"
#include "TerminalFeedback.h"
#include "help/HelpFormatter.h"
#include "run/Memories.h"
#include "run/Plan.h"
#include "run/Reset.h"
#include "serial/Numbers.h"
#include "serial/SerialLink.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace {

using namespace quillmar;

constexpr unsigned long MaxTimeoutMs = 3'600'000;
constexpr unsigned long MaxFd = 1'000'000;

std::string RateList()
{
    std::string list;
    for (long rate : BaudRates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

long BaudRate(const std::string& text)
{
    const auto rate = DecimalNumber(text, 100'000'000);
    for (long offered : BaudRates)
        if (rate && *rate == static_cast<unsigned long>(offered)) return offered;
    return -1;
}

// Value checks that explain themselves in one line, with no type label in --help.
CLI::Validator Check(std::function<std::string(const std::string&)> problem)
{
    return CLI::Validator([problem](std::string& value) { return problem(value); }, "");
}

ImageFormat FormatNamed(const std::string& name)
{
    if (name == "raw") return ImageFormat::Raw;
    if (name == "ihex") return ImageFormat::IntelHex;
    return ImageFormat::Auto;
}

struct Options {
    bool verify = false;
    std::string baud = "19200";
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
};

// Several boards, or ports to be found: results as a table, or a JSON array.
bool Tray(const Options& options)
{
    return options.ports.size() > 1 || !options.portsMatching.empty();
}

// Reported on stdout: the lines, or the one JSON object; for a tray, the
// table, or the array of the boards' objects.
void PrintResults(const Options& options, const std::vector<BoardResult>& boards)
{
    if (!Tray(options)) {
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
int Refuse(const Options& options, const MemoryJobs& jobs, const std::vector<std::string>& ports,
           const std::string& why)
{
    std::fprintf(stderr, "quillmar-cli: %s\n", why.c_str());
    if (options.json) {
        std::vector<BoardResult> boards;
        for (const std::string& port : ports) {
            boards.push_back(Asked(jobs, BaudRate(options.baud), options.verify, port));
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
    for (const std::string& text : texts) joined += (joined.empty() ? "" : between) + text;
    return joined;
}

// The boards to run: the ports named, then those the filters find that
// are not named already. Empty `why` when they are good to run.
std::vector<std::string> ChooseBoards(const Options& options, std::string& why)
{
    std::vector<std::string> boards;
    for (const std::string& port : options.ports) {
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
    if (matching.empty()) {
        why = "no port matches " + asked;
        for (const std::string& line : PresentPortLines(present)) why += "\nquillmar-cli: " + line;
        return {};
    }
    std::fprintf(stderr, "quillmar-cli: %zu %s %s\n", matching.size(), matching.size() == 1 ? "port matches" : "ports match",
                 asked.c_str());
    for (const std::string& port : matching) {
        bool named = false;
        for (const std::string& before : options.ports) named = named || SamePort(before, port);
        if (!named) boards.push_back(port);
    }
    return boards;
}

PlanRequest RequestOf(const Options& options)
{
    PlanRequest request;
    request.flash = {options.flash, options.readFlash};
    request.eeprom = {options.eeprom, options.readEeprom};
    request.format = FormatNamed(options.format);
    request.verify = options.verify;
    request.verifyOnly = options.verifyOnly;
    request.severalBoards = Tray(options);
    request.baud = BaudRate(options.baud);
    request.replyTimeoutMs = static_cast<int>(*DecimalNumber(options.timeout, MaxTimeoutMs));
    request.reset = *ParseReset(options.reset).sequence;
    return request;
}

// The boards' runs, each with its own feedback on stderr.
std::vector<BoardResult> Run(const Options& options, Plan& plan, const std::vector<std::string>& ports,
                             ProgressOutput* progress)
{
    console::CatchStopRequests();
    plan.inputs.stopRequest = &console::StopRequest();
    const Display display = options.quiet                 ? Display::Quiet
                            : console::IsTerminal(stderr) ? Display::Live
                                                          : Display::Log;
    const bool escapes = console::TakesEscapes(stderr);
    if (Tray(options)) return RunBoards(plan, ports, display, escapes, progress);
    BoardResult board = Asked(plan.jobs, plan.inputs.baudRate, plan.inputs.verify, ports.front());
    TerminalFeedback feedback(stderr, display, escapes);
    RunBoard(plan.InputsFor(ports.front()), feedback, board, progress);
    return {board};
}

// A flash write's line at 10 %.
std::string ProgressExample()
{
    const std::uint32_t total = FactsOf(Memory::Flash).readBack;
    return "{\"port\":\"/dev/ttyUSB0\",\"event\":\"progress\",\"done\":" + std::to_string((total + 9) / 10)
           + ",\"total\":" + std::to_string(total) + "}";
}

// Every option, into `options`.
void DeclareOptions(CLI::App& app, Options& options)
{
    app.add_option("-p,--port", options.ports,
                   "Serial port: COM1..COMn, or a device path such as /dev/ttyUSB0 or a /dev/serial/by-id/ name; "
                   "give it again for more boards, all programmed at once")
        ->type_name("PORT")
        ->allow_extra_args(false);
    app.add_option("--ports-matching", options.portsMatching,
                   "Every port present whose USB identity matches, all programmed at once: vid=0403,pid=6001, "
                   "serial=A50*, product=*FT232* (keys combined with commas; * and ? as in file names). "
                   "May be given again")
        ->type_name("FILTER")
        ->allow_extra_args(false)
        ->check(Check([](const std::string& value) {
            std::string why;
            ParsePortFilter(value, why);
            return why;
        }));
    app.add_option("-b,--baud", options.baud, "Baud rate, one of " + RateList())
        ->type_name("RATE")
        ->capture_default_str()
        ->check(Check([](const std::string& value) {
            return BaudRate(value) > 0 ? std::string() : value + " is not a rate quillmar-cli sets; use one of "
                                                                 + RateList();
        }));
    app.add_option("-f,--flash", options.flash,
                   "Flash image to write: Intel HEX (.hex from the toolchain) or raw bytes, told apart by content")
        ->type_name("FILE");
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
    app.add_option("--format", options.format,
                   "How image files are read and read-backs written: auto (a .bin image raw, others Intel HEX found "
                   "by content; read-backs "
                   "as Intel HEX when named .hex or .eep, else raw), raw or ihex")
        ->type_name("FORMAT")
        ->capture_default_str()
        ->check(Check([](const std::string& value) {
            return value == "auto" || value == "raw" || value == "ihex" ? std::string()
                                                                         : value + " is not auto, raw or ihex";
        }));
    app.add_option("--reset", options.reset,
                   "How the board is reset before the greeting: the line pulsed, dtr, rts or both (dtr+rts); "
                   "none for a board reset by hand; or a sequence such as \"D1 W100 D0 W100\" (D or R for "
                   "the line, 1 or 0 for its level, W for a wait in milliseconds)")
        ->type_name("RESET")
        ->capture_default_str()
        ->check(Check([](const std::string& value) { return ParseReset(value).error; }));
    app.add_option("-t,--timeout", options.timeout,
                   "Give up when the device is silent this many milliseconds")
        ->type_name("MS")
        ->capture_default_str()
        ->check(Check([](const std::string& value) {
            return DecimalNumber(value, MaxTimeoutMs).value_or(0) > 0
                       ? std::string()
                       : value + " is not a time-out; give milliseconds from 1 to " + std::to_string(MaxTimeoutMs);
        }));
    app.add_flag("--json", options.json,
                 "Print the result as one JSON object on stdout instead of one line per memory (for several "
                 "boards, an array of them)");
    app.add_flag("-q,--quiet", options.quiet, "No progress on stderr; errors are still shown");
    app.add_option("--progress-fd", options.progressFd,
                   "Write the run's events to file descriptor FD as they come, one JSON object a line, e.g. "
                       + ProgressExample())
        ->type_name("FD")
        ->check(Check([](const std::string& value) {
            return DecimalNumber(value, MaxFd) ? std::string() : value + " is not a file descriptor";
        }));
    app.add_flag("-l,--list-ports", options.listPorts,
                 "List the serial ports present (USB vendor, product, VID:PID, serial number) and exit");
    app.add_flag("--plain", options.plain, "With --list-ports: only the names --port accepts, one a line");
}

}  // namespace

int main(int argc, char** argv)
{
    // Named here, not from argv[0], so help and man page say "quillmar-cli".
    CLI::App app{"Programs an AVR's flash and EEPROM through its serial bootloader, verifies them, reads them.",
                 "quillmar-cli"};
    UseHelpFormatter(app);
    app.set_version_flag("--version", std::string("quillmar-cli ") + QUILLMAR_VERSION);
    app.footer(HelpFooter());

    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        // A value refused by its check says itself what to give instead.
        const bool saysWhatToGive = dynamic_cast<const CLI::ValidationError*>(&e) != nullptr;
        return std::string("quillmar-cli: ") + e.what() + (saysWhatToGive ? "\n" : "\nRun with --help for more information.\n");
    });

    Options options;
    DeclareOptions(app, options);
    try {
        app.parse(argc, argv);
        // Checked here: CLI11 would print the requirement into the option's help line.
        if (options.plain && !options.listPorts) throw CLI::RequiresError("--plain", "--list-ports");
        if (options.listPorts) {
            const auto ports = ListSerialPorts();
            std::fputs((options.plain ? PortNames(ports) : PortTable(ports)).c_str(), stdout);
            return ExitSuccess;
        }
        if (options.ports.empty() && options.portsMatching.empty()) throw CLI::RequiredError("--port");
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? ExitSuccess : ExitUsage;
    }

    // Options that contradict each other are a usage error, said before
    // any port is looked for; the rest is said for every board chosen.
    Planned planned = MakePlan(RequestOf(options));
    const Refusal* refusal = std::get_if<Refusal>(&planned);
    if (refusal && refusal->kind == RefusalKind::Contradiction) {
        std::fprintf(stderr, "quillmar-cli: %s\n", refusal->words.c_str());
        return ExitUsage;
    }
    std::string badChoice;
    const std::vector<std::string> ports = ChooseBoards(options, badChoice);
    const MemoryJobs& jobs = refusal ? refusal->jobs : std::get<Plan>(planned).jobs;
    if (!badChoice.empty()) return Refuse(options, jobs, ports, badChoice);
    if (refusal) return Refuse(options, jobs, ports, refusal->words);

    std::optional<ProgressOutput> progress;
    if (!options.progressFd.empty()) {
        std::FILE* out = fdopen(static_cast<int>(*DecimalNumber(options.progressFd, MaxFd)), "w");
        if (out == nullptr)
            return Refuse(options, jobs, ports, "--progress-fd " + options.progressFd + ": " + std::strerror(errno));
        progress.emplace(out);
    }
    const std::vector<BoardResult> boards =
        Run(options, std::get<Plan>(planned), ports, progress ? &*progress : nullptr);
    PrintResults(options, boards);
    return WorstStatus(boards);
}
