// SPDX-License-Identifier: MIT
// The serial ports present, as the system describes them: path, USB identity, driver, names.
#pragma once

#include "serial/LatencyTimer.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmar {

// One serial port present on this machine, as the system describes it.
struct PortInfo {
    std::string path;         // the name that opens it, e.g. /dev/ttyUSB0 or COM3
    std::string description;  // one line for people, e.g. "FT232R USB UART - FT232R USB UART"
    enum class Transport {
        Native,
        Usb,
        Bluetooth
    } transport = Transport::Native;
    // USB adapters only; empty or unset where the system does not say.
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    std::optional<unsigned> vendorId;
    std::optional<unsigned> productId;
    // The driver, e.g. "ftdi_sio", "cp210x", "ch341", "cdc_acm" (Linux's),
    // "FTDIBUS", "usbser" (Windows' services).
    std::string driver;
    // Names that stay the same when the adapter moves to another socket,
    // e.g. /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0.
    std::vector<std::string> stableNames;
    // How long the adapter holds what the device sends before passing it
    // on, where the driver tells (FTDI's); every reply waits that long.
    std::optional<unsigned> latencyTimerMs;

    // "0403:6001", or empty when the ids are unknown.
    std::string VidPid() const;
};

// The serial ports present now, sorted by path (on Windows, COMn by n).
// Never throws; an empty list when the system lists none.
std::vector<PortInfo> ListSerialPorts();

// The adapter's serial number in a Windows device instance id, or empty
// when Windows made one up: USB\VID_0403&PID_6001\A50285BI, and FTDI's
// own FTDIBUS\VID_0403+PID_6001+A50285BIA\0000, whose serial carries the
// channel's letter (A for the first) after it.
std::string SerialNumberOfInstance(const std::string& instanceId);

// Linux only: the kernel driver behind a terminal device, by its name
// under `ttyClass` (sysfs's /sys/class/tty). Empty when unknown.
std::string DriverOf(const std::string& devicePath, const std::string& ttyClass = "/sys/class/tty");

// Linux only: the serial ports the kernel's own tables under `root` list
// (its /sys/class/tty, the USB devices above each port, /dev/serial/by-id),
// described as ListSerialPorts describes them and named as on the machine
// (/dev/ttyUSB0), for a look at a system through one root. A native UART
// the kernel found no chip behind is left out, as ListSerialPorts leaves it.
std::vector<PortInfo> SerialPortsUnder(const std::string& root);

// Linux only: symbolic links in `directory` grouped by the device each resolves to:
// {device path, link paths sorted}. Missing directory: nothing.
std::vector<std::pair<std::string, std::vector<std::string>>> LinksByDevice(const std::string& directory);

}  // namespace quillmar
