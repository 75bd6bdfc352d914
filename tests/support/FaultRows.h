// SPDX-License-Identifier: MIT
// The fault table's rows: one per way a device, a port or an image can go
// wrong, with what the command line must say and send. The Linux build runs
// every row; the Windows build under wine runs those a COM port can stage.
#pragma once

#include "Process.h"
#include "SimDevice.h"
#include "TempFiles.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quillmar::test {

using namespace std::chrono_literals;

// The standard row programs both memories and verifies them.
extern const std::vector<std::uint8_t> FlashImage;
extern const std::vector<std::uint8_t> EepromImage;
inline constexpr std::size_t Whole = SIZE_MAX;
inline const char* const NotResponding = "Device not responding!";
inline const char* const PortError = "Com port error!";

struct ImageArg {
    enum Kind {
        None,
        Bytes,
        Directory,
        Unreadable,
        Fifo
    } kind = None;
    std::vector<std::uint8_t> bytes;
};
inline ImageArg Img(std::vector<std::uint8_t> bytes)
{
    return {ImageArg::Bytes, std::move(bytes)};
}
inline const ImageArg NoImage{};
inline const ImageArg ADirectory{ImageArg::Directory, {}};
inline const ImageArg AFileThatFailsToRead{ImageArg::Unreadable, {}};
inline const ImageArg AFifo{ImageArg::Fifo, {}};

enum class Port {
    Sim,
    HeldBySomeoneElse,
    HeldExclusively,
    Missing,
    RegularFile,
    Directory
};
// The port once the run is over; FreedByTheDevice: free once the simulator
// has seen its client go, as only a process with CAP_SYS_ADMIN can make it.
enum class After {
    Free,
    Gone,
    FreedByTheDevice
};

using During = std::function<void(SimDevice&, ChildProcess&, const std::string& flashPath)>;

struct Row {
    const char* fault;
    std::vector<std::string> sim;
    int status;                         // exit status; -1: ended by a signal
    std::vector<std::string> messages;  // the "quillmar-cli: " lines, in order (FLASH_FILE, EEPROM_FILE: the images)
    std::vector<std::string> results;   // stdout, a line per memory; empty: the usual success
    std::size_t received = Whole;       // bytes of the conversation the device gets
    std::chrono::milliseconds bound = 10s;
    std::vector<std::string> cli = {};
    ImageArg flash = Img(FlashImage);
    ImageArg eeprom = Img(EepromImage);
    bool verify = true;
    Port port = Port::Sim;
    After after = After::Free;
    During during = {};
    bool needsRoot = false;
};

// A failing row is named by its fault.
inline void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.fault;
}

// Every row, in the table's order.
const std::vector<Row>& FaultRows();
// The row of that name; the test fails at once without one.
const Row& FaultRow(const std::string& fault);
// The row's name as a test's name: its words joined, each capitalised.
std::string TestName(const Row& row);

// What the device should have received for the row's inputs, whole.
std::vector<std::uint8_t> Conversation(const Row& row);
// The result lines of a run that went through.
std::vector<std::string> UsualSummary(const Row& row);
// `pattern` with '#' standing for a decimal number.
bool Matches(const std::string& text, const std::string& pattern);

}  // namespace quillmar::test
