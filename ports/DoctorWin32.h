// SPDX-License-Identifier: MIT
// Windows' checks over a seam: what SetupAPI and each device's registry key say, so tests can feed it.
#pragma once

#include "Doctor.h"
#include "serial/Link.h"

#include <memory>
#include <string>
#include <vector>

namespace quillmar::doctor {

// One device as SetupAPI describes it: a port, or an adapter that should
// have become one.
struct WindowsDevice {
    std::string instanceId{};     // FTDIBUS\VID_0403+PID_6001+A50285BIA\0000
    std::string hardwareId{};     // the first of them: USB\VID_1A86&PID_7523&REV_0264
    std::string description{};    // the device manager's name: USB-SERIAL CH340 (COM5)
    std::string service{};        // its driver's: FTSER2K, CH341SER_A64, silabser, Ser2pl64, usbser
    std::string driverVersion{};  // DEVPKEY_Device_DriverVersion, e.g. 2.12.36.4; empty without a driver
    unsigned problemCode = 0;     // DEVPKEY_Device_ProblemCode: 0 none, 28 no driver, 10 cannot start
    bool isPort = false;          // in the class Ports (COM & LPT)
    void* deviceKey = nullptr;    // a port's hardware key (an HKEY): PortName, and FTDI's LatencyTimer
    // A port only the registry's map of serial ports names (no device, no
    // key): its COM name.
    std::string portName{};
};

// Where the checks get what Windows knows: SetupAPI and the registry, or
// a test's stand-ins (a key of its own for each device's).
class WindowsDevices {
public:
    virtual ~WindowsDevices() = default;
    // The ports, and the devices of the adapters the checks know that
    // have a problem; keys stay open as long as this lives.
    virtual std::vector<WindowsDevice> Devices() = 0;
    // Opens the port as a run would and releases it again.
    virtual OpenFailure Open(const std::string& port) = 0;
};

std::unique_ptr<WindowsDevices> SystemDevices();

std::vector<Check> ExamineWindows(const Request& request, WindowsDevices& devices);

// A driver version known to do harm, and where that is told.
struct BadDriver {
    unsigned vendorId;
    const char* from;          // the first version affected
    const char* below;         // the first after it that is not; empty: none is
    unsigned onlyWithProblem;  // 0, or the problem code it shows as
    const char* what;
    const char* fix;
};
const BadDriver* KnownBadDriver(unsigned vendorId, const std::string& version, unsigned problemCode);

}  // namespace quillmar::doctor
