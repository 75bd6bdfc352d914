// SPDX-License-Identifier: MIT
// A Linux machine's tables under a directory: sysfs's USB devices and ttys, /proc, /dev, udev's, /etc.
#include "FakeSystem.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::test {

namespace fs = std::filesystem;

namespace {

// Writes a Linux machine's device tables as plain files, directories and links under a temporary
// root. The constructor lays down a machine with no serial ports, its kernel modules, and a user
// alice whose groups can be changed. Plug and Uart then add a port, each writing the sysfs device,
// the class link and the node in /dev so that they agree on name and number; Plug adds udev's
// links and database entry, which UdevProperty edits later. The list of modules and the two lists
// of groups are kept in the object, and their files are written anew from them at each change.
// Paths are given as the machine would see them, and At places them under the root.
constexpr const char* Release = "6.1.0-18-amd64";
// Plug spells the same PCI address, 0000:00:14.0, in its by-path names, so the two must change
// together.
constexpr const char* Controller = "/sys/devices/pci0000:00/0000:00:14.0";

// Four lower-case digits with leading zeros, as sysfs shows USB ids: 0x43 gives 0043.
std::string Hex4(unsigned id)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::string Underscored(std::string text)
{
    for (char& c : text)
        if (c == ' ') c = '_';
    return text;
}

}  // namespace

FakeSystem::FakeSystem() : root_(dir_.Path().string())
{
    // Root may give the nodes dialout's usual gid; anyone else, their own.
    if (geteuid() != 0) dialout_ = static_cast<unsigned>(getegid());
    // alice's own group has the same id as she does, so with dialout's id she would seem to be in
    // dialout whatever Groups says.
    if (alice_ == dialout_) ++alice_;
    // These exist from the start, so that a search on a machine with nothing plugged in finds
    // empty directories rather than missing ones.
    for (const char* dir : {"/sys/class/tty", "/sys/bus/usb/devices", "/sys/bus/usb-serial/devices", "/sys/module",
                            "/dev/serial", "/run/udev/data", "/usr/lib/udev/rules.d", "/etc/udev/rules.d"})
        fs::create_directories(At(dir));
    // The tty class's virtual entries: no device behind them.
    Write("/sys/class/tty/console/dev", "5:1\n");
    Write("/sys/class/tty/console/active", "tty0\n");
    Write("/sys/class/tty/tty0/dev", "4:0\n");
    Write("/sys/class/tty/ptmx/dev", "5:2\n");
    // The majors and first minors here are those Plug and Uart give their ttys: 188 for ttyUSB,
    // 166 for ttyACM, 4 from 64 on for ttyS.
    Write("/proc/tty/drivers",
          "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
          "/dev/console         /dev/console    5       1 system:console\n"
          "/dev/ptmx            /dev/ptmx       5       2 system\n"
          "usbserial            /dev/ttyUSB   188 0-511 serial\n"
          "acm                  /dev/ttyACM   166 0-255 serial\n"
          "serial               /dev/ttyS       4 64-95 serial\n"
          "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
          "pty_master           /dev/ptm      128 0-1048575 pty:master\n");
    Write("/proc/sys/kernel/osrelease", std::string(Release) + "\n");
    for (const char* module : {"usbserial", "ftdi_sio", "ch341", "cp210x", "pl2303", "cdc-acm"})
        modules_.push_back(module);
    // The loop above only fills the list; this call writes modules.dep for all of it. usbserial
    // alone is loaded so far, the others are merely available.
    Module("usbserial", true, true);
    // The files made here belong to whoever runs the test, so passwd needs a name for that user.
    // Root has its line already; anyone else gets one as builder.
    const std::string owner = geteuid() == 0 ? "root" : "builder";
    Write("/etc/passwd",
          "root:x:0:0:root:/root:/bin/bash\n"
              + (geteuid() == 0 ? std::string()
                                : owner + ":x:" + std::to_string(geteuid()) + ":" + std::to_string(getegid())
                         + "::/home/builder:/bin/sh\n")
              + "alice:x:" + std::to_string(alice_) + ":" + std::to_string(alice_)
              + ":Alice,,,:/home/alice:/bin/bash\n");
    // Comes after the ids are settled, as both files it writes spell them out.
    WriteGroups();
}

void FakeSystem::WriteGroups()
{
    // The two lists go to different files: the session's to /proc/self/status, those a new login
    // would get to /etc/group. Groups({}, {"dialout"}) is thus a user added to dialout who has not
    // logged in again since.
    auto listed = [](const std::vector<std::string>& groups, const char* name) {
        return std::find(groups.begin(), groups.end(), name) != groups.end();
    };
    // The session's groups are the kernel's, in /proc/self/status.
    std::string session;
    // Any name but dialout becomes 46, the id /etc/group below gives plugdev. An empty list leaves
    // the Groups line without ids.
    for (const std::string& g : session_) session += std::to_string(g == "dialout" ? dialout_ : 46) + " ";
    const std::string id = std::to_string(alice_);
    Write("/proc/self/status",
          "Name:\tquillmar-cli\nUmask:\t0022\nState:\tR (running)\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id
              + "\nGid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\nFDSize:\t64\nGroups:\t" + session + "\n");
    Write("/etc/group",
          "root:x:0:\ndialout:x:" + std::to_string(dialout_) + ":" + (listed(atLogin_, "dialout") ? "alice" : "")
              + "\nplugdev:x:46:" + (listed(atLogin_, "plugdev") ? "alice" : "") + "\nalice:x:" + id + ":\n");
}

void FakeSystem::Groups(const std::vector<std::string>& session, const std::vector<std::string>& atLogin)
{
    session_ = session;
    atLogin_ = atLogin;
    WriteGroups();
}

void FakeSystem::Write(const std::string& path, const std::string& text)
{
    // Missing directories are made on the way, and a file already there is replaced whole, so
    // callers can write in any order and write again.
    fs::create_directories(fs::path(At(path)).parent_path());
    std::ofstream(At(path)) << text;
}

// As sysfs and udev make them: relative to the link's own directory.
void FakeSystem::Link(const std::string& path, const std::string& target)
{
    const fs::path link = At(path);
    fs::create_directories(link.parent_path());
    std::error_code ec;
    // create_symlink throws if the name is taken, so an old link goes first. Plug needs this when
    // a second adapter takes over a by-id name, and Uart when two spare ports share a parent.
    fs::remove(link, ec);
    // An absolute target is looked up under the root and made relative; left as it is, the link
    // would lead out to the real machine's /sys. /sys/bus/usb/devices/1-2 so points to
    // ../../../devices/ and on. A relative target is stored as given. The target need not exist
    // yet.
    fs::create_symlink(target.starts_with("/") ? fs::relative(At(target), link.parent_path()) : fs::path(target), link);
}

// The two states are separate: loaded shows as a directory in /sys/module, available as a line in
// modules.dep. A module can be on disk and not loaded, or neither.
void FakeSystem::Module(const std::string& name, bool loaded, bool available)
{
    std::string underscored = name;
    // The kernel shows a module's name with underscores: cdc-acm is /sys/module/cdc_acm, while its
    // file keeps the hyphen.
    for (char& c : underscored)
        if (c == '-') c = '_';
    if (loaded)
        fs::create_directories(At("/sys/module/" + underscored));
    else
        fs::remove_all(At("/sys/module/" + underscored));
    // Taken out first, so a repeated call leaves the name in the list once, or not at all when it
    // is no longer available.
    std::erase(modules_, name);
    if (available) modules_.push_back(name);
    std::string dep;
    for (const std::string& m : modules_) {
        // A line is the module's file, a colon, and what it needs. ch341 gets usbserial.ko.xz
        // after the colon; usbserial and cdc-acm need nothing.
        const std::string dir = m == "cdc-acm" ? "kernel/drivers/usb/class/" : "kernel/drivers/usb/serial/";
        dep += dir + m + ".ko.xz:"
            + (m == "usbserial" || m == "cdc-acm" ? "" : " kernel/drivers/usb/serial/usbserial.ko.xz") + "\n";
    }
    // The directory bears the same release as /proc/sys/kernel/osrelease; a program that joins the
    // two finds the file.
    Write(std::string("/lib/modules/") + Release + "/modules.dep", dep);
    Write(std::string("/lib/modules/") + Release + "/modules.builtin", "kernel/drivers/usb/core/usbcore.ko\n");
}

// A board with its own USB serial interface: driven by cdc_acm, so no usb-serial port and no
// latency timer. With no product string, Plug falls back to the product id in udev's names.
FakeSystem::Usb FakeSystem::Uno(const std::string& socket, const std::string& tty)
{
    Usb uno;
    uno.socket = socket;
    uno.vendorId = 0x2341;
    uno.productId = 0x0043;
    uno.manufacturer = "Arduino (www.arduino.cc)";
    uno.product = "";
    uno.serial = "75833353035351A0E1C1";
    uno.driver = "cdc_acm";
    uno.tty = tty;
    uno.latencyMs.reset();
    uno.acm = true;
    return uno;
}

// An adapter without maker or serial number. Plug names it usb-1a86_USB_Serial-if00-port0, so two
// of them share one by-id name and only the one plugged last is reached by it.
FakeSystem::Usb FakeSystem::Ch340(const std::string& socket, const std::string& tty)
{
    Usb ch340;
    ch340.socket = socket;
    ch340.vendorId = 0x1a86;
    ch340.productId = 0x7523;
    ch340.manufacturer = "";
    ch340.product = "USB Serial";
    ch340.serial = "";
    ch340.driver = "ch341";
    ch340.tty = tty;
    ch340.latencyMs.reset();
    return ch340;
}

// The socket is the kernel's name for the place on the bus: 1-2 is port 2 of bus 1. It gives the
// device usb1/1-2 and its first interface usb1/1-2/1-2:1.0. A second call with another socket and
// tty adds another device.
void FakeSystem::Plug(const Usb& a)
{
    const bool acm = a.acm;
    const std::string bus = a.socket.substr(0, a.socket.find('-'));
    const std::string device = std::string(Controller) + "/usb" + bus + "/" + a.socket;
    const std::string interface = device + "/" + a.socket + ":1.0";
    Write(device + "/idVendor", Hex4(a.vendorId) + "\n");
    Write(device + "/idProduct", Hex4(a.productId) + "\n");
    // An empty string leaves the file out, as sysfs does for a device that has no such descriptor.
    if (!a.manufacturer.empty()) Write(device + "/manufacturer", a.manufacturer + "\n");
    if (!a.product.empty()) Write(device + "/product", a.product + "\n");
    if (!a.serial.empty()) Write(device + "/serial", a.serial + "\n");
    Write(device + "/bDeviceClass", acm ? "02\n" : "00\n");
    Write(device + "/busnum", bus + "\n");
    Link(device + "/subsystem", "/sys/bus/usb");
    Link(device + "/driver", "/sys/bus/usb/drivers/usb");
    Link("/sys/bus/usb/devices/" + a.socket, device);
    Link("/sys/bus/usb/devices/" + a.socket + ":1.0", interface);
    Write(interface + "/bInterfaceNumber", "00\n");
    // 02, 02 and 01 are the USB codes for a communications device of the abstract control model,
    // which cdc_acm drives; ff is vendor specific, as on adapters that need a driver of their own.
    Write(interface + "/bInterfaceClass", acm ? "02\n" : "ff\n");
    Write(interface + "/bInterfaceSubClass", acm ? "02\n" : "ff\n");
    Write(interface + "/bInterfaceProtocol", acm ? "01\n" : "ff\n");
    // Without a driver the interface has no driver link, as when no module claimed it. usbfs means
    // a program holds the interface; it is part of the USB core, so no module is marked loaded for
    // it.
    if (!a.driver.empty()) {
        fs::create_directories(At("/sys/bus/usb/drivers/" + a.driver));
        Link(interface + "/driver", "/sys/bus/usb/drivers/" + a.driver);
        if (a.driver != "usbfs") Module(a.driver, true, true);
    }
    // A device without a tty is complete here: it shows on the bus, but has no class entry, node
    // or udev names.
    if (a.tty.empty()) return;

    // A usb-serial driver's port is a device of its own, with the tty below
    // it; cdc_acm puts the tty below the interface.
    std::string ttyDir, ttyDevice;
    // For socket 1-2 the tty directory is 1-2:1.0/tty/ttyACM0 here, and
    // 1-2:1.0/ttyUSB0/tty/ttyUSB0 in the other branch.
    if (acm) {
        ttyDevice = interface;
        ttyDir = interface + "/tty/" + a.tty;
    } else {
        ttyDevice = interface + "/" + a.tty;
        ttyDir = ttyDevice + "/tty/" + a.tty;
        fs::create_directories(At("/sys/bus/usb-serial/drivers/" + a.driver));
        Link(ttyDevice + "/driver", "/sys/bus/usb-serial/drivers/" + a.driver);
        Link(ttyDevice + "/subsystem", "/sys/bus/usb-serial");
        Write(ttyDevice + "/port_number", "0\n");
        // No value, no file: a driver without the setting does not show one.
        if (a.latencyMs) Write(ttyDevice + "/latency_timer", std::to_string(*a.latencyMs) + "\n");
        Link("/sys/bus/usb-serial/devices/" + a.tty, ttyDevice);
    }
    // The name must have six characters before its number: ttyUSB10 gives 10, and so the device
    // number 188:10. A name of fewer than six characters throws.
    const std::string number = a.tty.substr(6);  // ttyUSB0, ttyACM0
    const std::string dev = (acm ? "166:" : "188:") + number;
    Write(ttyDir + "/dev", dev + "\n");
    Write(ttyDir + "/uevent", "MAJOR=" + dev.substr(0, 3) + "\nMINOR=" + number + "\nDEVNAME=" + a.tty + "\n");
    Link(ttyDir + "/subsystem", "/sys/class/tty");
    // The way from a tty back to its hardware: from the port or the interface, the USB device with
    // its ids is found further up the path.
    Link(ttyDir + "/device", ttyDevice);
    Link("/sys/class/tty/" + a.tty, ttyDir);

    // The node is an ordinary empty file with a device's owner, group and mode; its number is
    // found in sysfs alone.
    Write("/dev/" + a.tty, "");
    // Only root may give a file to any group. For anyone else the constructor has made dialout's
    // id the process's own group.
    if (geteuid() == 0 && chown(At("/dev/" + a.tty).c_str(), 0, dialout_) != 0)
        throw std::runtime_error("cannot give the node to dialout");
    // Set outright, since the mode the file was made with depends on the umask.
    fs::permissions(At("/dev/" + a.tty), static_cast<fs::perms>(a.mode));

    // udev's names, as 60-serial.rules makes them: the second adapter of
    // one identity takes the by-id name over.
    const std::string maker = a.manufacturer.empty() ? Hex4(a.vendorId) : Underscored(a.manufacturer);
    const std::string model = a.product.empty() ? Hex4(a.productId) : Underscored(a.product);
    const std::string serial = maker + "_" + model + (a.serial.empty() ? "" : "_" + a.serial);
    const std::string port = acm ? "" : "-port0";
    // Names the socket rather than the adapter: 1-2 gives pci-0000:00:14.0-usb-0:2:1.0, with
    // -port0 added for a usb-serial driver.
    const std::string path = "pci-0000:00:14.0-usb-0:" + a.socket.substr(a.socket.find('-') + 1) + ":1.0";
    const std::string byId = "serial/by-id/usb-" + serial + "-if00" + port;
    const std::string byPath = "serial/by-path/" + path + port;
    // Two steps up from /dev/serial/by-id is /dev. Link keeps a relative target as written.
    Link("/dev/" + byId, "../../" + a.tty);
    Link("/dev/" + byPath, "../../" + a.tty);
    // udev files its data under c and the device number, as in c188:0. S lines are links, E lines
    // properties. When two adapters share a by-id name both entries claim it, though the link
    // leads to the later one.
    Write("/run/udev/data/c" + dev,
          "S:" + byId + "\nS:" + byPath + "\nW:2\nI:2318462311\nE:ID_BUS=usb\nE:ID_VENDOR_ID=" + Hex4(a.vendorId)
              + "\nE:ID_MODEL_ID=" + Hex4(a.productId) + "\nE:ID_SERIAL=" + serial
              + "\nE:ID_USB_INTERFACE_NUM=00\nE:ID_USB_DRIVER=" + a.driver + "\nE:ID_PATH=" + path
              + "\nE:ID_MM_CANDIDATE=1\nG:systemd\n" + "Q:systemd\nV:1\n");
}

// Takes names such as ttyS1, whose number follows the fourth character. The type goes to sysfs as
// given; the kernel shows 0 where it found no chip.
void FakeSystem::Uart(const std::string& name, unsigned type)
{
    const unsigned line = static_cast<unsigned>(std::stoul(name.substr(4)));
    // The first on the board's own bus; the others are the 8250 driver's
    // spares, which it lists whether a chip answers there or not. Between
    // each and its driver, the serial core's controller and port devices.
    const std::string parent = line == 0 ? "/sys/devices/pnp0/00:04" : "/sys/devices/platform/serial8250";
    const std::string controller = parent + (line == 0 ? "/00:04:0" : "/serial8250:0");
    // ttyS0 ends up below pnp0/00:04/00:04:0/00:04:0.0, ttyS2 below
    // platform/serial8250/serial8250:0/serial8250:0.2.
    const std::string device = controller + (line == 0 ? "/00:04:0.0" : "/serial8250:0." + std::to_string(line));
    Link(parent + "/driver", line == 0 ? "/sys/bus/pnp/drivers/serial" : "/sys/bus/platform/drivers/serial8250");
    Link(controller + "/driver", "/sys/bus/serial-base/drivers/ctrl");
    Link(device + "/driver", "/sys/bus/serial-base/drivers/port");
    // The links above were made before their targets; these directories make them resolve.
    for (const char* driver : {"/sys/bus/pnp/drivers/serial", "/sys/bus/platform/drivers/serial8250",
                               "/sys/bus/serial-base/drivers/ctrl", "/sys/bus/serial-base/drivers/port"})
        fs::create_directories(At(driver));
    const std::string ttyDir = device + "/tty/" + name;
    // The ttyS minors begin at 64, so ttyS1 is 4:65.
    Write(ttyDir + "/dev", "4:" + std::to_string(64 + line) + "\n");
    Write(ttyDir + "/type", std::to_string(type) + "\n");
    Write(ttyDir + "/line", std::to_string(line) + "\n");
    Link(ttyDir + "/device", device);
    Link(ttyDir + "/subsystem", "/sys/class/tty");
    Link("/sys/class/tty/" + name, ttyDir);
    Write("/dev/" + name, "");
    if (geteuid() == 0 && chown(At("/dev/" + name).c_str(), 0, dialout_) != 0)
        throw std::runtime_error("cannot give the node to dialout");
    fs::permissions(At("/dev/" + name), static_cast<fs::perms>(0660));
}

void FakeSystem::Console(const std::string& name)
{
    // Replaces the constructor's line, so the machine has one such console at a time besides tty0.
    Write("/sys/class/tty/console/active", "tty0 " + name + "\n");
}

// A process known by its name and state only; nothing here says which files it has open.
void FakeSystem::Process(int pid, const std::string& name)
{
    Write("/proc/" + std::to_string(pid) + "/comm", name + "\n");
    Write("/proc/" + std::to_string(pid) + "/status", "Name:\t" + name + "\nState:\tS (sleeping)\n");
}

// The tty must have its class entry already, as its dev file tells which database entry to edit. A
// port from Uart has no entry yet, and gets one with this property alone.
void FakeSystem::UdevProperty(const std::string& tty, const std::string& key, const std::string& value)
{
    std::ifstream in(At("/sys/class/tty/" + tty + "/dev"));
    std::string dev;
    std::getline(in, dev);
    std::ifstream data(At("/run/udev/data/c" + dev));
    std::string text, line;
    while (std::getline(data, line))
        if (!line.starts_with("E:" + key + "=")) text += line + "\n";
    Write("/run/udev/data/c" + dev, text + "E:" + key + "=" + value + "\n");
}

void FakeSystem::Rules(const std::string& directory, const std::string& name, const std::string& text)
{
    Write(directory + "/" + name, text);
}

void FakeSystem::QuillmarRules()
{
    // The rules are read from the source tree, so the tests judge the file that is packaged and
    // not a copy of it.
    std::ifstream in(QUILLMAR_SOURCE_DIR "/packaging/udev/60-quillmar.rules");
    if (!in) throw std::runtime_error("no packaging/udev/60-quillmar.rules");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Rules("/usr/lib/udev/rules.d", "60-quillmar.rules", text);
}

// udev takes a file in /etc over one of the same name in /usr/lib, and a link to /dev/null there
// switches the rules off.
void FakeSystem::MaskRules(const std::string& name)
{
    const fs::path link = At("/etc/udev/rules.d/" + name);
    std::error_code ec;
    fs::remove(link, ec);
    // Made directly because Link would turn the target into a relative path under the root, and
    // the link has to read /dev/null itself.
    fs::create_symlink("/dev/null", link);
}

// The directory decides whether the rules are the system's or the administrator's. udev writes
// PRODUCT without leading zeros, hence 403/6001 for the device 0403:6001. The line for 1a86/7523
// has the ids of the adapter Ch340 describes.
void FakeSystem::BrlttyRules(const std::string& directory)
{
    // The generated file's shape: a comment per device, one line a device.
    Rules(directory, "85-brltty.rules",
          "# udev rules for BRLTTY\n"
          "SUBSYSTEM==\"usb_device\", GOTO=\"brltty_usb_begin\"\n"
          "SUBSYSTEM==\"usb\", KERNEL!=\"*:*\", GOTO=\"brltty_usb_begin\"\n"
          "GOTO=\"brltty_device_end\"\n"
          "\n"
          "LABEL=\"brltty_usb_begin\"\n"
          "# Device: 0403:6001\n"
          "# Albatross [all models]\n"
          "# Cebra [all models]\n"
          "# HIMS [Sync Braille]\n"
          "ENV{PRODUCT}==\"403/6001/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"at,ce,hm\", GOTO=\"brltty_usb_run\"\n"
          "\n"
          "# Device: 10C4:EA60\n"
          "# Seika [all models]\n"
          "ENV{PRODUCT}==\"10c4/ea60/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"sk\", GOTO=\"brltty_usb_run\"\n"
          "\n"
          "# Device: 1A86:7523\n"
          "# Baum [NLS eReader Zoomax (20 cells)]\n"
          "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", GOTO=\"brltty_usb_run\"\n"
          "\n"
          "# Device: 1C71:C005\n"
          "# HumanWare [Brailliant BI 32/40, Brailliant B 80 (serial protocol)]\n"
          "ENV{PRODUCT}==\"1c71/c005/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"hw\", GOTO=\"brltty_usb_run\"\n"
          "GOTO=\"brltty_device_end\"\n"
          "\n"
          "LABEL=\"brltty_usb_run\"\n"
          "ENV{BRLTTY_BRAILLE_DEVICE}=\"usb:vendor=0X$sysfs{idVendor}+product=0X$sysfs{idProduct}\"\n"
          "TAG+=\"systemd\", ACTION==\"add\", ENV{SYSTEMD_WANTS}+=\"brltty-udev.service\"\n"
          "LABEL=\"brltty_device_end\"\n");
}

}  // namespace quillmar::test
