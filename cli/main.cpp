// quillmar-cli: the programming run from a shell, for scripts and
// production lines. Same run, same words as the window.
#include "ExitStatus.h"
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
    std::string text = std::string(memory) + ": " + std::to_string(report.bytesWritten) + " bytes written";
    if (verify) text += report.verified ? ", verified" : ", NOT verified";
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Programs an AVR's flash and EEPROM through its serial bootloader."};
    app.set_version_flag("--version", std::string("quillmar-cli ") + QUILLMAR_VERSION);
    app.footer("Example:\n  quillmar-cli --port /dev/ttyUSB0 --baud 38400 --flash firmware.bin --verify\n\n"
               "Exit status: 0 success, 1 a verify failed, 2 bad usage, 3 the run reported an error.");

    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("quillmar-cli: ") + e.what() + "\nRun with --help for more information.\n";
    });

    RunInputs inputs;
    inputs.baudText = "19200";
    std::string flash, eeprom;
    app.add_option("-p,--port", inputs.portName, "Serial port: COM1..COMn, or a device path such as /dev/ttyUSB0");
    app.add_option("-b,--baud", inputs.baudText, "Baud rate: 1200 ... 115200; any other value keeps the port's rate")
        ->capture_default_str();
    app.add_option("-f,--flash", flash, "Raw flash image, sent byte for byte");
    app.add_option("-e,--eeprom", eeprom, "Raw EEPROM image, at most 512 bytes; filled with 0xFF");
    app.add_flag("-v,--verify", inputs.verify, "Read each memory back and compare it with its image");
    app.add_option("-t,--timeout", inputs.replyTimeoutMs, "Give up when the device is silent this long (ms)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);

    try {
        app.parse(argc, argv);
        if (inputs.portName.empty()) throw CLI::RequiredError("--port");
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? ExitSuccess : ExitUsage;
    }
    inputs.flashText = inputs.flashFileName = flash;
    inputs.eepromText = inputs.eepromFileName = eeprom;

    TerminalFeedback feedback(stderr, isatty(STDERR_FILENO) == 1);
    const RunOutcome outcome = RunProgramming(inputs, feedback);
    ReportMismatches(feedback, outcome);
    feedback.EndLine();

    if (!outcome.errorShown && !outcome.verifyFailed) {
        if (!flash.empty()) std::printf("%s\n", Summary("flash", outcome.flash, inputs.verify).c_str());
        if (!eeprom.empty()) std::printf("%s\n", Summary("EEPROM", outcome.eeprom, inputs.verify).c_str());
    }
    return ExitStatusFor(outcome);
}
