// SPDX-License-Identifier: MIT
// quillmar-sim: a stand-in for the bootloader device on a pseudo-terminal, and its options.
#include "Bootloader.h"
#include "MemoryFile.h"
#include "PtyDevice.h"
#include "help/HelpFormatter.h"
#include "serial/Numbers.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace quillmar::sim;

// Bounds both the option check and the later conversion. At this rate a byte lasts 10 * 1000000000
// / 100000000 = 100 ns in PtyDevice's integer division; a rate high enough to bring that to 0
// would mean no pacing at all.
constexpr unsigned long MaxBaud = 100'000'000;

// Tells an absent option from one given as 0, which the bound variable alone cannot, since both
// read 0. With --stop-after 0 the result holds 0 and every reply is dropped; without the option it
// is empty and the fault is off. Count is only filled in by the parse, so calling this earlier
// gives nullopt.
template <typename T>
std::optional<T> IfGiven(const CLI::Option* option, T value)
{
    return option->count() > 0 ? std::optional<T>(value) : std::nullopt;
}

}  // namespace

// Options write straight into the locals below while the command line is parsed, so these must be
// declared before the options and outlive the parse. What cannot be bound directly is converted
// afterwards, then the memories are loaded and the device runs.
int main(int argc, char** argv)
{
    CLI::App app{
        "A stand-in for the bootloader device on a pseudo-terminal. Prints the\n"
        "terminal's path as the first line of stdout, then answers a host on it\n"
        "until SIGINT or SIGTERM. A client closing the terminal resets the device."};
    quillmar::UseHelpFormatter(app);
    app.set_version_flag("--version", "quillmar-sim " QUILLMAR_VERSION);
    app.footer(
        "Examples:\n"
        "  quillmar-sim --link /tmp/avr &      # a device at /tmp/avr\n"
        "  quillmar-cli --port /tmp/avr --flash firmware.bin --verify");

    std::string flashIn, eepromIn;
    DeviceSettings settings;
    // The help text shows this value as the default: capture_default_str reads it when the option
    // is added, so it has to be set before then.
    int eraseMs = 50;
    ContentFaults faults;
    std::size_t corruptFlash = 0, corruptEeprom = 0, shortFlash = 0, shortEeprom = 0;
    std::uint64_t stopAfter = 0, hangupAfter = 0, hangupAfterSent = 0;
    bool cooked = false;

    app.add_option("--flash-in", flashIn, "Initial flash contents; a shorter file fills the start, the rest stays 0xFF")
        ->type_name("FILE");
    app.add_option("--eeprom-in", eepromIn, "Initial EEPROM contents, as for --flash-in")->type_name("FILE");
    // A save that fails after a 'q' is reported but the run goes on; only the save at exit decides
    // the exit status.
    app.add_option("--flash-out", settings.flashOut, "Save the flash here after every 'q' and at exit")
        ->type_name("FILE");
    app.add_option("--eeprom-out", settings.eepromOut, "Save the EEPROM here after every 'q' and at exit")
        ->type_name("FILE");
    app.add_option("--erase-ms", eraseMs, "Time between the two replies to an erase")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(0, 3'600'000));
    // Kept as text because the option takes a number or a word. Empty means not given, which
    // leaves settings.baud at 0.
    std::string baud;
    app.add_option("--baud", baud,
                   "Pace every byte each way as on a line at this rate, 10 bits a byte; 'line': at the rate each "
                   "client set on the line (default: no pacing)")
        ->type_name("N|line")
        ->check(CLI::Validator(
            [](std::string& value) {
                // For CLI11 an empty string accepts the value, and any other string is the error
                // shown to the user.
                if (value == "line") return std::string();
                const auto rate = quillmar::DecimalNumber(value, MaxBaud);
                // Rate 0 is refused because DeviceSettings uses 0 for no pacing.
                return rate && *rate >= 1 ? std::string() : value + " is neither a rate from 1 to 100000000 nor 'line'";
            },
            ""));
    app.add_flag("--cooked", cooked,
                 "Leave the kernel's default line settings (echo, canonical input...) instead of raw, "
                 "so only a host that sets up the line itself gets through");
    app.add_option("--link", settings.linkPath, "Make this path a symbolic link to the terminal, removed at exit")
        ->type_name("PATH");
    app.add_flag("--once", settings.once, "Exit when the first client closes the terminal");
    app.add_flag("--keep-exclusive", settings.keepExclusive,
                 "Leave the exclusive flag a client that was killed left set (cleared by default, when run as root)");
    // The index is the 0-based count that --stop-after and --delay-at compare with, and it runs on
    // from one client to the next, so a logged run shows which number to pass.
    app.add_option("--log", settings.logPath, "One line per received byte: <index> 0x<hex> <role>")->type_name("FILE");
    app.add_option("--capture", settings.capturePath, "Every received byte, raw, in order")->type_name("FILE");
    app.add_option("--line-log", settings.lineLogPath,
                   "The line settings each client set, one line per client as its first byte arrives: "
                   "<rate> <data bits><parity><stop bits>, such as 250000 8N1")
        ->type_name("FILE");

    auto* faultGroup = app.add_option_group("Faults", "Misbehaviour for testing a host");
    faultGroup->add_flag("--silent", settings.silent, "Never answer (bytes are still logged)");
    auto* stopOption =
        faultGroup->add_option("--stop-after", stopAfter, "Answer the first N received bytes, then nothing more")
            ->type_name("N");
    // Starts at 1 because the count is raised before it is compared: N = 1 hangs up on the very
    // first byte, and 0 would do the same.
    auto* hangupOption =
        faultGroup
            ->add_option("--hangup-after", hangupAfter,
                         "Close the line and exit as soon as the Nth byte is received, without answering it")
            ->type_name("N")
            ->check(CLI::Range(std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()));
    // Here 0 is allowed: the session then ends on its first pass, before anything is written.
    // Bytes from --junk count as sent too.
    auto* hangupSentOption =
        faultGroup
            ->add_option("--hangup-after-sent", hangupAfterSent,
                         "Close the line and exit once N bytes have been sent, even in the middle of a read-back")
            ->type_name("N");
    auto* corruptFlashOption = faultGroup
                                   ->add_option("--corrupt-flash", corruptFlash,
                                                "Invert the flash read-back's data byte at this 0-based index")
                                   ->type_name("I");
    auto* corruptEepromOption = faultGroup
                                    ->add_option("--corrupt-eeprom", corruptEeprom,
                                                 "Invert the EEPROM read-back's data byte at this 0-based index")
                                    ->type_name("I");
    auto* shortFlashOption =
        faultGroup->add_option("--short-flash", shortFlash, "Send only N data bytes in the flash read-back")
            ->type_name("N");
    auto* shortEepromOption =
        faultGroup->add_option("--short-eeprom", shortEeprom, "Send only N data bytes in the EEPROM read-back")
            ->type_name("N");
    faultGroup
        ->add_option("--late-ms", settings.lateMs,
                     "Take no byte in the first MS after the terminal appears, as a bootloader that starts late")
        ->type_name("MS")
        ->check(CLI::Range(0, 3'600'000));
    faultGroup->add_flag("--merge-erase", faults.mergeErase,
                         "Send both erase replies together, once the erase is done");
    // The bytes count up from 0 and wrap after 255, so N = 3 sends 0, 1, 2.
    faultGroup->add_option("--junk", settings.junk, "Send N unsolicited bytes to every client that opens the line")
        ->type_name("N");
    faultGroup
        ->add_option(
            "--reply-delay-ms", settings.replyDelayMs,
            "Send every reply (or those --delay-at picks), and the start of every read-back, this long after its byte")
        ->type_name("MS")
        ->check(CLI::Range(0, 3'600'000));
    // Picks bytes but sets no delay: with --reply-delay-ms 200 --delay-at 0,5 the replies to the
    // first and sixth bytes come 200 ms later, while without --reply-delay-ms the list changes
    // nothing.
    faultGroup
        ->add_option("--delay-at", settings.delayAt,
                     "Delay only the replies to the received bytes at these 0-based indices")
        ->type_name("I,...")
        ->delimiter(',');

    // Returns from main on --help, --version or a bad option, so the code below only sees values
    // that passed their checks.
    CLI11_PARSE(app, argc, argv);

    settings.raw = !cooked;
    settings.followLine = baud == "line";
    // The dereference relies on the check above having accepted this same text with the same
    // limit; change the two together.
    if (!baud.empty() && !settings.followLine)
        settings.baud = static_cast<long>(*quillmar::DecimalNumber(baud, MaxBaud));
    settings.stopAfter = IfGiven(stopOption, stopAfter);
    settings.hangupAfter = IfGiven(hangupOption, hangupAfter);
    settings.hangupAfterSent = IfGiven(hangupSentOption, hangupAfterSent);
    faults.corruptFlash = IfGiven(corruptFlashOption, corruptFlash);
    faults.corruptEeprom = IfGiven(corruptEepromOption, corruptEeprom);
    faults.shortFlash = IfGiven(shortFlashOption, shortFlash);
    faults.shortEeprom = IfGiven(shortEepromOption, shortEeprom);

    Bootloader device(eraseMs, faults);
    std::string error;
    // Done before the terminal exists, so an unreadable file ends the program with no path printed
    // and no link made.
    if ((!flashIn.empty() && !LoadMemory(flashIn, device.Flash(), error))
        || (!eepromIn.empty() && !LoadMemory(eepromIn, device.Eeprom(), error))) {
        std::fprintf(stderr, "quillmar-sim: %s\n", error.c_str());
        return 1;
    }

    // Holds a reference to the device, which must therefore be declared first so that it is
    // destroyed last. The settings are copied and the byte time worked out here, so they must be
    // complete by now.
    PtyDevice pty(device, settings);
    return pty.Run();
}
