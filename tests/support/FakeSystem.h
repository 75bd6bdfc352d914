// SPDX-License-Identifier: MIT
// A Linux machine's tables laid out under a directory as the kernel, udev and the group files lay them out.
#pragma once

#include "TempFiles.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmar::test {

// A machine for the doctor to look at through its root: sysfs's devices,
// classes, buses and modules, /proc's processes and kernel release, /dev's
// nodes and udev's names for them, udev's database and rules, and the
// user and group files, each where and as a real system has it. It starts
// with nothing plugged in, ModemManager and brltty absent, and a user
// alice running the doctor, in no group but her own.
class FakeSystem {
public:
    FakeSystem();

    const std::string& Root() const { return root_; }

    // A USB serial adapter or board in a USB socket, with what its driver
    // makes of it: the device and its interface in sysfs, the tty the
    // driver made (none when `tty` is empty), its node in /dev (a file
    // here, group dialout), its /dev/serial names and udev's entry.
    struct Usb {
        std::string socket = "1-1";  // sysfs's name, a bus and a port: 1-1, 1-2
        unsigned vendorId = 0x0403;
        unsigned productId = 0x6001;
        std::string manufacturer = "FTDI";
        std::string product = "FT232R USB UART";
        std::string serial = "A50285BI";
        // The interface's driver; "" when none took it, "usbfs" when a
        // program claimed the interface.
        std::string driver = "ftdi_sio";
        std::string tty = "ttyUSB0";             // ttyUSB* below a usb-serial port, ttyACM* below a CDC interface
        std::optional<unsigned> latencyMs = 16;  // FTDI's latency_timer
        unsigned mode = 0660;
        bool acm = false;  // a CDC ACM device (class 02) rather than a chip maker's own interface
    };
    void Plug(const Usb& adapter);
    // An Arduino Uno (CDC ACM, 2341:0043) with its tty.
    static Usb Uno(const std::string& socket = "1-2", const std::string& tty = "ttyACM0");
    static Usb Ch340(const std::string& socket = "1-3", const std::string& tty = "ttyUSB1");

    // A UART the 8250 driver knows, 16550A (type 4) or nothing found (0).
    void Uart(const std::string& name, unsigned type);
    // The kernel writes its console to `name` (as console=ttyS0 does).
    void Console(const std::string& name);

    // alice's groups in this session, and in the group files (her next login).
    void Groups(const std::vector<std::string>& session, const std::vector<std::string>& atLogin);
    void Process(int pid, const std::string& name);
    void UdevProperty(const std::string& tty, const std::string& key, const std::string& value);
    // A rules file in one of udev's directories (/usr/lib/udev/rules.d).
    void Rules(const std::string& directory, const std::string& name, const std::string& text);
    // Quillmar's rules, as the package installs them.
    void QuillmarRules();
    // A link to /dev/null in /etc/udev/rules.d, which keeps udev from
    // reading the file of that name anywhere else.
    void MaskRules(const std::string& name);
    // brltty's rules as Ubuntu 22.04 installs them (an excerpt), or a
    // copy of them in another of udev's directories.
    void BrlttyRules(const std::string& directory = "/usr/lib/udev/rules.d");
    // A kernel module: loaded (in /sys/module) or not, and in the
    // release's modules.dep or not.
    void Module(const std::string& name, bool loaded, bool available);

    void Write(const std::string& path, const std::string& text);
    void Link(const std::string& path, const std::string& target);

private:
    std::string At(const std::string& path) const { return root_ + path; }
    void WriteGroups();

    TempDir dir_;
    std::string root_;
    unsigned dialout_ = 20;  // the gid the nodes have
    unsigned alice_ = 4242;
    std::vector<std::string> session_, atLogin_;
    std::vector<std::string> modules_;
};

}  // namespace quillmar::test
