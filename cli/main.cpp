// SPDX-License-Identifier: MIT
// quillmar-cli: the programming run from a shell, for scripts and
// production lines. Same run, same words as the window.
#include "ExitStatus.h"
#include "HelpFormatter.h"
#include "PortReport.h"
#include "TerminalFeedback.h"
#include "run/Device.h"
#include "run/RunDriver.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using namespace quillmar;

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

void ReportMismatches(TerminalFeedback& out, const RunOutcome& outcome)
{
    for (const VerifyMismatch& m : outcome.mismatches) {
        const char* memory = m.memory == Memory::Flash ? "flash" : "EEPROM";
        if (m.beyondReadBack) {
            out.Note(std::string(memory) + " verify failed: the image is longer than the "
                     + std::to_string(device::FlashReadBackSize) + " bytes the device reads back");
        } else {
            out.Note(std::string(memory) + " verify failed at " + Hex(m.address, 4) + ": expected "
                     + Hex(m.expected, 2) + ", read " + Hex(m.found, 2));
        }
    }
}

std::string Summary(const char* memory, const MemoryReport& report, bool verify)
{
    // An empty image makes its step do nothing at all: say so, not "written".
    if (report.bytesWritten == 0) return std::string(memory) + ": empty image, nothing sent";
    std::string text = std::string(memory) + ": " + std::to_string(report.bytesWritten) + " bytes written";
    if (verify) text += report.verified ? ", verified" : ", NOT verified";
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    // Named here, not from argv[0], so help and man page say "quillmar-cli".
    CLI::App app{"Programs an AVR's flash and EEPROM through its serial bootloader.", "quillmar-cli"};
    UseHelpFormatter(app);
    app.set_version_flag("--version", std::string("quillmar-cli ") + QUILLMAR_VERSION);
    app.footer("Examples:\n"
               "  quillmar-cli --list-ports\n"
               "  quillmar-cli --port /dev/ttyUSB0 --baud 38400 --flash firmware.bin --verify\n"
               "  quillmar-cli --port /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 \\\n"
               "               --baud 115200 --flash firmware.bin --eeprom settings.eep --verify\n\n"
               "Exit status: 0 success, 1 a verify failed, 2 bad usage, 3 the run reported an error.");

    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("quillmar-cli: ") + e.what() + "\nRun with --help for more information.\n";
    });

    RunInputs inputs;
    inputs.baudText = "19200";
    std::string flash, eeprom;
    bool listPorts = false, plain = false;
    app.add_option("-p,--port", inputs.portName,
                   "Serial port: COM1..COMn, or a device path such as /dev/ttyUSB0 or a /dev/serial/by-id/ name")
        ->type_name("PORT");
    app.add_option("-b,--baud", inputs.baudText, "Baud rate: 1200 ... 115200; any other value keeps the port's rate")
        ->type_name("RATE")
        ->capture_default_str();
    app.add_option("-f,--flash", flash, "Raw flash image, sent byte for byte")->type_name("FILE");
    app.add_option("-e,--eeprom", eeprom, "Raw EEPROM image, at most 512 bytes; filled with 0xFF")->type_name("FILE");
    app.add_flag("-v,--verify", inputs.verify, "Read each memory back and compare it with its image");
    app.add_option("-t,--timeout", inputs.replyTimeoutMs, "Give up when the device is silent this long")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_flag("-l,--list-ports", listPorts,
                              "List the serial ports present (USB vendor, product, VID:PID, serial number) and exit");
    app.add_flag("--plain", plain, "With --list-ports: only the names --port accepts, one a line");

    try {
        app.parse(argc, argv);
        // Checked here: CLI11 would print the requirement into the option's help line.
        if (plain && !listPorts) throw CLI::RequiresError("--plain", "--list-ports");
        if (listPorts) {
            const auto ports = ListSerialPorts();
            std::fputs((plain ? PortNames(ports) : PortTable(ports)).c_str(), stdout);
            return ExitSuccess;
        }
        if (inputs.portName.empty()) throw CLI::RequiredError("--port");
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? ExitSuccess : ExitUsage;
    }
    inputs.flashText = inputs.flashFileName = flash;
    inputs.eepromText = inputs.eepromFileName = eeprom;

    TerminalFeedback feedback(stderr, isatty(STDERR_FILENO) == 1);
    const RunOutcome outcome = RunProgramming(inputs, feedback);
    if (outcome.openFailure != OpenFailure::None) {
        for (const std::string& line : OpenFailureAdvice(DiagnoseOpenFailure(inputs.portName, outcome.openFailure)))
            feedback.Note(line);
    }
    ReportMismatches(feedback, outcome);
    feedback.EndLine();

    if (!outcome.errorShown && !outcome.verifyFailed) {
        if (!flash.empty()) std::printf("%s\n", Summary("flash", outcome.flash, inputs.verify).c_str());
        if (!eeprom.empty()) std::printf("%s\n", Summary("EEPROM", outcome.eeprom, inputs.verify).c_str());
    }
    return ExitStatusFor(outcome);
}
