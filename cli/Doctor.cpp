// SPDX-License-Identifier: MIT
// quillmar-cli doctor: reads its options, runs the checks, prints them as lines or JSON.
#include "Doctor.h"

#include "board/ExitStatus.h"
#include "help/HelpFormatter.h"
#include "ports/Doctor.h"
#include "terminal/Console.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace quillmar {

namespace {

// Turns the command line into a doctor::Request, has doctor::Examine run the checks on it, and
// prints the list that comes back as JSON or as text. The same list then gives the exit status, so
// what is printed and what a script tests for agree. Bad usage ends the command before a check is
// made. The statuses are spelled out in this text by hand and have to be changed along with the
// code.
constexpr const char* Footer =
    "Each line is one check: ok, warn (works, at the cost it names) or fail (a run would fail, for the reason it\n"
    "gives), with the fix below every warn and fail: a command, or where to click.\n"
    "\n"
    "Examples:\n"
    "  quillmar-cli doctor\n"
    "  quillmar-cli doctor --port /dev/ttyUSB0\n"
    "  quillmar-cli doctor --port COM3 --open --json\n"
    "\n"
    "Exit status:\n"
    "  0  nothing would fail (warnings may remain)\n"
    "  1  a check says a run would fail\n"
    "  2  bad usage\n";

}  // namespace

int RunDoctor(int argc, char** argv)
{
    CLI::App app{
        "Looks for what stands between this computer and a board before a run fails: the ports present, "
        "who may open them, programs that take them, drivers, adapters' latency timers.",
        "quillmar-cli doctor"};
    UseHelpFormatter(app);
    app.footer(Footer);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("quillmar-cli doctor: ") + e.what() + "\nRun with --help for more information.\n";
    });
    doctor::Request request;
    std::string port;
    bool json = false;
    app.add_option("-p,--port", port,
                   "That port too, by the name a run would be given: what can be told without "
                   "opening it")
        ->type_name("PORT");
    app.add_flag("--open", request.open,
                 "With --port: open it too, briefly, as a run would, and release it; opening resets most boards");
    app.add_flag("--json", json, "The checks as one JSON object on stdout");
    // Where the system is read from: the tests' copies of /sys, /proc, /dev and /etc.
    app.add_option("--root", request.root)->group("");
    try {
        app.parse(argc, argv);
        // Thrown inside the try so that it is reported and given its status just as the parser's
        // own errors are.
        if (request.open && port.empty()) throw CLI::RequiresError("--open", "--port");
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        // --help arrives here as an exception too, with status 0; CLI11's various error codes all
        // become ExitUsage, so --open without --port exits with 2.
        return status == 0 ? ExitSuccess : ExitUsage;
    }
    if (!port.empty()) request.port = port;

    const std::vector<doctor::Check> checks = doctor::Examine(request);
    doctor::Marks marks = doctor::Marks::Words;
    // Symbols need both escapes and UTF-8; a terminal with escapes alone gets coloured words, and
    // output sent to a file or pipe keeps plain words.
    if (!json && console::TakesEscapes(stdout))
        marks = console::ShowsUtf8(stdout) ? doctor::Marks::Symbols : doctor::Marks::ColouredWords;
    std::fputs((json ? doctor::Json(checks) : doctor::Text(checks, marks)).c_str(), stdout);
    return doctor::ExitStatus(checks);
}

}  // namespace quillmar
