// SPDX-License-Identifier: MIT
// quillmar-cli doctor on Linux: each check against a machine laid out under a root, and against real ptys and processes.
#include "ports/Doctor.h"
#include "serial/PortHolders.h"
#include "serial/SerialLink.h"
#include "support/FakeSystem.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::test;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One run of the doctor as the tests read it. The checks stay JSON, so a test can compare fields
// as well as text, and the standard error is kept to explain a run that gave no checks.
struct DoctorRun {
    // Starts at -1, a value no process exits with, so a run that was not filled in cannot pass for
    // success.
    int status = -1;
    json checks;
    std::string err;
};

// Runs the doctor with --json and splits its answer into a DoctorRun. An empty root leaves --root
// out, so the doctor looks at the real machine; the DoctorOnThisMachine tests rely on that.
DoctorRun RunDoctor(const std::string& root, std::vector<std::string> args = {},
                    const std::string& program = QUILLMAR_CLI_PATH)
{
    std::vector<std::string> all = {"doctor", "--json"};
    if (!root.empty()) all.insert(all.end(), {"--root", root});
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = RunProcess(program, all);
    // The non-const operator[] adds a null "checks" when the object has none, so the field is then
    // no array. Callers test is_array() before walking it, and Of does so for them.
    DoctorRun run{r.status, json::parse(r.out, nullptr, false)["checks"], r.err};
    return run;
}

DoctorRun RunDoctor(const FakeSystem& system, std::vector<std::string> args = {})
{
    return RunDoctor(system.Root(), std::move(args));
}

// A check as the JSON gives it, one line, for comparing.
std::string Shown(const json& c)
{
    // Reads the keys through a const reference, where a missing key is not added but is an error.
    // So a check has to carry port and fix even when it has nothing to say there, as null.
    std::string text = c["status"].get<std::string>() + " " + c["id"].get<std::string>();
    if (!c["port"].is_null()) text += " " + c["port"].get<std::string>();
    text += ": " + c["message"].get<std::string>();
    if (!c["fix"].is_null()) text += "\n  fix: " + c["fix"].get<std::string>();
    return text;
}

// The checks of one id, in their order; with `port`, of that port alone
// (the machine's own ports aside).
std::vector<std::string> Of(const DoctorRun& run, const std::string& id, const std::string& port = {})
{
    // The order of the checks is kept, so comparing the result with a list also tests the order
    // and catches a check too many.
    std::vector<std::string> found;
    // One made-up line instead of an empty list: a comparison then fails with the doctor's error
    // output in the message, and a test that expects nothing cannot pass by accident.
    if (!run.checks.is_array()) return {"no checks: " + run.err};
    for (const json& c : run.checks)
        if (c["id"] == id && (port.empty() || c["port"] == port)) found.push_back(Shown(c));
    return found;
}

// The end of several fixes: reload the rules, then replay "add" for the devices already plugged
// in, as a reload alone does not run rules on them. Both subsystems are named because the latency
// rule matches usb-serial and the ModemManager marks match tty.
const std::string Trigger =
    "sudo udevadm control --reload && sudo udevadm trigger --action=add"
    " --subsystem-match=usb-serial --subsystem-match=tty";
// Written out here rather than taken from the doctor, so that a change of its wording shows up as
// a failing test.
const std::string NoPortCauses =
    "in this order: a USB cable without data lines (one that only charges) shows no port: try one known to carry "
    "data; the board or adapter has no power; the adapter's driver is missing (the driver check names it when the "
    "adapter is known)";

// The adapter most fixtures plug in. Only the timer is set; the rest are the defaults of
// FakeSystem::Usb, which the expected texts show as /dev/ttyUSB0, group dialout and mode 0660.
// Tests not about latency pass 1, which keeps the run free of the warning that 16 brings.
FakeSystem::Usb Ftdi(std::optional<unsigned> latencyMs = 16)
{
    FakeSystem::Usb ftdi;
    ftdi.latencyMs = latencyMs;
    return ftdi;
}

// A machine where all is well: alice in dialout, Quillmar's rules
// installed and applied to the FTDI adapter plugged in.
void AllWell(FakeSystem& system)
{
    // The first list is the groups of the running session, the second those the group database
    // gives the user. They differ only for someone added since logging in, a case tested on its
    // own below.
    system.Groups({"dialout"}, {"dialout"});
    system.QuillmarRules();
    system.Plug(Ftdi(1));
    // A rules file laid in a directory changes no device, so the fixture lays its effects by hand:
    // the timer of 1 ms above and this property. With the file present but a timer of 16 ms and no
    // property, the doctor says the rules were not applied.
    system.UdevProperty("ttyUSB0", "ID_MM_DEVICE_IGNORE", "1");
}

// The owner the doctor should print for a laid node. It depends on who runs the tests, so expected
// texts take it from here instead of fixing one name.
std::string OwnerOfNodes()
{
    return geteuid() == 0 ? "root" : "builder";
}

}  // namespace

// Compares the whole text output, not single lines: an added check, a lost one or a new order
// fails here. The lines about the machine come first, then those about the port, and exit status 0
// needs every line to be free of failures.
TEST(Doctor, AMachineWhereAllIsWellSaysSoLineByLine)
{
    FakeSystem system;
    AllWell(system);
    const ProcessResult r =
        ChildProcess(QUILLMAR_CLI_PATH, {"doctor", "--root", system.Root()}, {{"NO_COLOR=1"}}).Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok   1 serial port: /dev/ttyUSB0\n"
                     "ok   brltty is not installed\n"
                     "ok   ModemManager is not running\n"
                     "ok   Quillmar's udev rules are installed (/usr/lib/udev/rules.d/60-quillmar.rules)\n"
                     "ok   /dev/ttyUSB0: you are in its group dialout (owner "
                         + OwnerOfNodes() + ", group dialout, mode 0660)\n"
                     "ok   /dev/ttyUSB0: no program has it open\n"
                     "ok   /dev/ttyUSB0: FTDI FT232R (0403:6001), driver ftdi_sio\n"
                     "ok   /dev/ttyUSB0: its latency timer is 1 ms\n");
}

// Each check's fixture and what the doctor says of it, its fix, and the
// exit status: 1 when any check fails.
TEST(Doctor, EachCheckSaysWhatItFoundAndTheFix)
{
    const std::string owner = OwnerOfNodes();
    // One row of the table: how to lay the machine, what to ask, and which checks to read. Only
    // checks with the row's id are compared, so a fixture may leave other checks failing without
    // listing them.
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> lay;
        std::vector<std::string> args;
        std::string id;
        std::vector<std::string> said;
        // The exit status of the whole run, not of the checks named by id. The row with brltty's
        // rules masked expects an "ok" line and yet status 1, because nothing is plugged in and
        // no-port fails.
        int status;
    };
    // Rows meant to exit with 0 put the user in dialout and have a port present, since port-access
    // or no-port would otherwise fail the run. Warnings alone leave the status at 0.
    const std::vector<Case> cases = {
        {"nothing plugged in",
         [](FakeSystem&) {},
         {},
         "no-port",
         {"fail no-port: no serial port is present\n  fix: " + NoPortCauses},
         1},
        {"a port asked for that is not there",
         [](FakeSystem& s) {
             s.Groups({"dialout"}, {"dialout"});
             // Gives the machine ttyUSB0 while ttyUSB3 is asked for, so the fix has a present port
             // to offer.
             s.Plug(Ftdi(1));
         },
         {"--port", "/dev/ttyUSB3"},
         "no-port",
         {"fail no-port /dev/ttyUSB3: no such port\n  fix: give one of the ports present: /dev/ttyUSB0"},
         1},
        {"a file asked for as the port",
         [](FakeSystem& s) { s.Write("/home/alice/firmware.bin", "\x0c\x94"); },
         {"--port", "/home/alice/firmware.bin"},
         "no-port",
         {"fail no-port: no serial port is present\n  fix: " + NoPortCauses,
          "fail no-port /home/alice/firmware.bin: it is not a serial port but a file, a directory or another device\n"
          "  fix: quillmar-cli --list-ports shows the serial ports"},
         1},
        {"not in the port's group",
         [](FakeSystem& s) { s.Plug(Ftdi(1)); },
         {},
         "port-access",
         {"fail port-access /dev/ttyUSB0: you are not in its group dialout (owner " + owner
          + ", group dialout, mode 0660)\n  fix: sudo usermod -aG dialout $USER, then log out and in again"},
         1},
        {"added to the group, not logged in again",
         [](FakeSystem& s) {
             // No group in the session but dialout in the database: the state after usermod and
             // before a new login. The fix must then be to log in again, not to run usermod a
             // second time.
             s.Groups({}, {"dialout"});
             s.Plug(Ftdi(1));
         },
         {},
         "port-access",
         {"fail port-access /dev/ttyUSB0: you were added to its group dialout after this session began (owner " + owner
          + ", group dialout, mode 0660)\n  fix: log out and in again (or run: newgrp dialout)"},
         1},
        {"a node only its owner may open",
         [](FakeSystem& s) {
             FakeSystem::Usb ftdi = Ftdi(1);
             // With 0600 the group has no access, so joining dialout would not help. The fix
             // changes the node instead, and only until it is plugged in again, as the node is
             // then made anew.
             ftdi.mode = 0600;
             s.Plug(ftdi);
         },
         {},
         "port-access",
         {"fail port-access /dev/ttyUSB0: only its owner may open it (owner " + owner
          + ", group dialout, mode 0600)\n  fix: sudo chgrp dialout /dev/ttyUSB0 && sudo chmod 660 /dev/ttyUSB0 "
            "(until it is plugged in again), or run as "
          + owner},
         1},
        {"brltty's rule has claimed the CH340 plugged in",
         [](FakeSystem& s) {
             s.BrlttyRules();
             FakeSystem::Usb ch340 = FakeSystem::Ch340();
             // usbfs is the driver shown for an interface that a program in user space has
             // claimed. Together with the empty tty below it lays an adapter whose port brltty has
             // taken away.
             ch340.driver = "usbfs";
             ch340.tty = "";
             s.Plug(ch340);
         },
         {},
         "brltty",
         {"fail brltty: brltty's udev rule (/usr/lib/udev/rules.d/85-brltty.rules) takes the CH340 (1a86:7523) for a "
          "braille display, and brltty claims it: its port goes as soon as it comes\n"
          "  fix: without a braille display: sudo apt remove brltty; with one, keep its rule off this adapter: sudo "
          "sed '\\|1a86/7523/|s|^|#|' /usr/lib/udev/rules.d/85-brltty.rules | sudo tee "
          "/etc/udev/rules.d/85-brltty.rules, then plug the adapter in again"},
         1},
        {"brltty's rule, in a copy of its own in /etc, has claimed the CH340",
         [](FakeSystem& s) {
             s.BrlttyRules();
             // A rules file in /etc replaces the one of the same name in /usr/lib. So the doctor
             // has to name the /etc file, and the fix edits it in place with sed -i, where the row
             // above writes a new copy with tee.
             s.BrlttyRules("/etc/udev/rules.d");
             FakeSystem::Usb ch340 = FakeSystem::Ch340();
             ch340.driver = "usbfs";
             ch340.tty = "";
             s.Plug(ch340);
         },
         {},
         "brltty",
         {"fail brltty: brltty's udev rule (/etc/udev/rules.d/85-brltty.rules) takes the CH340 (1a86:7523) for a "
          "braille display, and brltty claims it: its port goes as soon as it comes\n"
          "  fix: without a braille display: sudo apt remove brltty; with one, keep its rule off this adapter: sudo "
          "sed -i '\\|1a86/7523/|s|^|#|' /etc/udev/rules.d/85-brltty.rules, then plug the adapter in again"},
         1},
        {"brltty's rules would take adapters plugged in later",
         [](FakeSystem& s) { s.BrlttyRules(); },
         {},
         "brltty",
         {"warn brltty: brltty's udev rules (/usr/lib/udev/rules.d/85-brltty.rules) take FTDI FT232R (0403:6001), "
          "CH340 (1a86:7523), CP210x (10c4:ea60) adapters for braille displays: one plugged in loses its port to "
          "brltty\n  fix: without a braille display: sudo apt remove brltty; with one, comment those adapters' "
          "lines out of a copy in /etc/udev/rules.d/85-brltty.rules"},
         1},
        {"brltty's rules masked",
         [](FakeSystem& s) {
             s.BrlttyRules();
             // The rules stay installed, so this row shows that the doctor heeds the mask and does
             // not stop at finding the file in /usr/lib.
             s.MaskRules("85-brltty.rules");
         },
         {},
         "brltty",
         {"ok brltty: brltty's rules take no serial adapter"},
         1},
        {"brltty running",
         [](FakeSystem& s) { s.Process(388, "brltty"); },
         {},
         "brltty",
         {"warn brltty: brltty is running (pid 388): it claims USB adapters it takes for braille displays\n"
          "  fix: without a braille display: sudo apt remove brltty"},
         1},
        {"ModemManager running, the board's port not marked",
         [](FakeSystem& s) {
             s.Groups({"dialout"}, {"dialout"});
             // The pid laid here must come back in both expected lines: the one for the machine
             // and the one for the port.
             s.Process(612, "ModemManager");
             s.Plug(FakeSystem::Uno());
         },
         {},
         "modemmanager",
         {"ok modemmanager: ModemManager is running (pid 612); each USB port's line says whether it leaves that "
          "port alone",
          "warn modemmanager /dev/ttyACM0: ModemManager (pid 612) may probe it for some seconds after it appears, "
          "and a run started then finds it busy\n  fix: echo 'SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"2341\", "
          "ATTRS{idProduct}==\"0043\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee -a "
          "/etc/udev/rules.d/61-quillmar-local.rules && "
              + Trigger},
         0},
        {"ModemManager running, the board's port marked",
         [](FakeSystem& s) {
             s.Groups({"dialout"}, {"dialout"});
             s.Process(612, "ModemManager");
             s.QuillmarRules();
             s.Plug(FakeSystem::Uno());
             // The same machine as in the row above, apart from the rules and this property, and
             // the port's line turns from a warning into "ok".
             s.UdevProperty("ttyACM0", "ID_MM_DEVICE_IGNORE", "1");
         },
         {},
         "modemmanager",
         {"ok modemmanager: ModemManager is running (pid 612); each USB port's line says whether it leaves that "
          "port alone",
          "ok modemmanager /dev/ttyACM0: ModemManager leaves it alone (ID_MM_DEVICE_IGNORE)"},
         0},
        {"Quillmar's rules not installed",
         [](FakeSystem& s) { s.Groups({"dialout"}, {"dialout"}); },
         {},
         "udev-rules",
         {"warn udev-rules: Quillmar's udev rules (60-quillmar.rules) are not installed: FTDI adapters keep a 16 ms "
          "latency timer and ModemManager may probe boards' ports\n  fix: the quillmar-cli package installs them; "
          "from the source tree: sudo cp packaging/udev/60-quillmar.rules /etc/udev/rules.d/ && "
          + Trigger},
         1},
        {"Quillmar's rules masked",
         [](FakeSystem& s) {
             s.QuillmarRules();
             // The mask, not the installed file, is what the doctor must report: its fix removes
             // the file in /etc, whereas the row for missing rules copies one there.
             s.MaskRules("60-quillmar.rules");
         },
         {},
         "udev-rules",
         {"warn udev-rules: Quillmar's udev rules are masked by /etc/udev/rules.d/60-quillmar.rules: FTDI adapters "
          "keep a 16 ms latency timer and ModemManager may probe boards' ports\n  fix: sudo rm "
          "/etc/udev/rules.d/60-quillmar.rules && "
          + Trigger},
         1},
        {"Quillmar's rules installed, not applied to an adapter plugged in before",
         [](FakeSystem& s) {
             s.Groups({"dialout"}, {"dialout"});
             s.QuillmarRules();
             // A timer still at 16 ms and no ModemManager property on the port show that the rules
             // have not run for this adapter, although their file is there.
             s.Plug(Ftdi(16));
         },
         {},
         "udev-rules",
         {"warn udev-rules: Quillmar's udev rules (/usr/lib/udev/rules.d/60-quillmar.rules) are installed but not "
          "applied to /dev/ttyUSB0, plugged in before they were\n  fix: "
          + Trigger},
         0},
        {"a 16 ms latency timer, the rules installed",
         [](FakeSystem& s) {
             s.Groups({"dialout"}, {"dialout"});
             s.QuillmarRules();
             // The machine of the row above, read through the latency check this time. The figure
             // in the text is one wait per byte: 6144 times 16 ms is 98.3 s, given as about 98 s.
             s.Plug(Ftdi(16));
         },
         {},
         "latency",
         {"warn latency /dev/ttyUSB0: the adapter holds each reply for its 16 ms latency timer: writing 6144 bytes of "
          "flash waits about 98 s for it\n  fix: set it to 1 ms: sudo udevadm trigger --action=add "
          "--subsystem-match=usb-serial applies Quillmar's udev rule, which does so for every FTDI adapter plugged "
          "in"},
         0},
        {"a 16 ms latency timer, no rules",
         [](FakeSystem& s) {
             s.Groups({"dialout"}, {"dialout"});
             // Without the rules a trigger would change nothing, so the fix writes the timer of
             // this one port in /sys and names the rules only as the lasting way.
             s.Plug(Ftdi(16));
         },
         {},
         "latency",
         {"warn latency /dev/ttyUSB0: the adapter holds each reply for its 16 ms latency timer: writing 6144 bytes of "
          "flash waits about 98 s for it\n  fix: set it to 1 ms: echo 1 | sudo tee "
          "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer, or for good with Quillmar's udev rules (see the "
          "README)"},
         0},
        {"a CH340 whose driver is not loaded",
         [](FakeSystem& s) {
             FakeSystem::Usb ch340 = FakeSystem::Ch340();
             // No driver and no tty: the adapter is seen on USB but nothing has bound to it. The
             // check therefore carries no port and names the USB socket, 1-3, instead.
             ch340.driver = "";
             ch340.tty = "";
             s.Plug(ch340);
         },
         {},
         "driver",
         {"fail driver: CH340 (1a86:7523) on USB 1-3 has no port: its driver ch341 is not loaded\n  fix: sudo "
          "modprobe ch341"},
         1},
        {"a CH340 the kernel has no driver for",
         [](FakeSystem& s) {
             // The first flag is whether the module is loaded, the second whether this kernel has
             // it at all. With both false modprobe could not help, so the fix is to install
             // modules.
             s.Module("ch341", false, false);
             FakeSystem::Usb ch340 = FakeSystem::Ch340();
             ch340.driver = "";
             ch340.tty = "";
             s.Plug(ch340);
         },
         {},
         "driver",
         {"fail driver: CH340 (1a86:7523) on USB 1-3 has no port: this kernel (6.1.0-18-amd64) has no driver ch341\n"
          "  fix: install the kernel's extra modules (on Ubuntu: sudo apt install linux-modules-extra-$(uname -r)), "
          "then plug the adapter in again"},
         1},
        {"a CP210x product the driver loaded does not know",
         [](FakeSystem& s) {
             s.Module("cp210x", true, true);
             // Borrows the other adapter's fixture for a plain device on socket 1-4 with no tty,
             // then gives it the ids this row is about.
             FakeSystem::Usb cp = FakeSystem::Ch340("1-4", "");
             cp.vendorId = 0x10c4;
             // ea63 rather than the ea60 the doctor knows as a CP210x: the vendor is recognised
             // and the product is not. As the driver is loaded, the fix adds the ids to it through
             // new_id.
             cp.productId = 0xea63;
             cp.driver = "";
             s.Plug(cp);
         },
         {},
         "driver",
         {"fail driver: Silicon Labs adapter (10c4:ea63) on USB 1-4 has no port: the driver cp210x is loaded but does "
          "not know 10c4:ea63\n  fix: echo 10c4 ea63 | sudo tee /sys/bus/usb-serial/drivers/cp210x/new_id gives it "
          "a port until the next restart; a newer kernel knows more adapters"},
         1},
        {"a board of the CDC class whose driver is not loaded",
         [](FakeSystem& s) {
             // The module's file name has a hyphen, while the kernel shows the loaded module with
             // an underscore. The doctor's text must use cdc_acm, and modprobe takes either
             // spelling.
             s.Module("cdc-acm", false, true);
             FakeSystem::Usb uno = FakeSystem::Uno();
             uno.driver = "";
             uno.tty = "";
             s.Plug(uno);
         },
         {},
         "driver",
         {"fail driver: Arduino (2341:0043) on USB 1-2 has no port: its driver cdc_acm is not loaded\n  fix: sudo "
          "modprobe cdc_acm"},
         1},
        {"a counterfeit FTDI whose product id is 0000",
         [](FakeSystem& s) {
             FakeSystem::Usb fake = Ftdi();
             // Only the product id differs from the FTDI adapter of the other rows. The doctor
             // must report it under fake-adapter, with a fix of its own.
             fake.productId = 0x0000;
             fake.driver = "";
             fake.tty = "";
             s.Plug(fake);
         },
         {},
         "fake-adapter",
         {"fail fake-adapter: an FTDI adapter whose product id is 0000: a counterfeit FT232R, its id overwritten by "
          "FTDI's Windows driver of 2014, which no driver takes\n  fix: echo 0403 0000 | sudo tee "
          "/sys/bus/usb-serial/drivers/ftdi_sio/new_id gives it a port until the next restart; for good, replace "
          "the adapter"},
         1},
        {"two CH340s, neither with a serial number",
         [](FakeSystem& s) {
             s.Groups({"dialout"}, {"dialout"});
             // Two adapters with the same ids on two sockets. Each gets its own warning naming the
             // other, and the by-path name in the fix ends in the socket's number: 1-3 gives
             // usb-0:3, 1-4 gives usb-0:4.
             s.Plug(FakeSystem::Ch340("1-3", "ttyUSB1"));
             s.Plug(FakeSystem::Ch340("1-4", "ttyUSB2"));
         },
         {},
         "duplicate-serial",
         {"warn duplicate-serial /dev/ttyUSB1: it and /dev/ttyUSB2 (1a86:7523) have no serial number: their "
          "/dev/serial/by-id/ names are one name, which leads to one of them only\n  fix: name it by its USB "
          "socket, /dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0, or select them all with "
          "--ports-matching 'path=/dev/serial/by-path/*'",
          "warn duplicate-serial /dev/ttyUSB2: it and /dev/ttyUSB1 (1a86:7523) have no serial number: their "
          "/dev/serial/by-id/ names are one name, which leads to one of them only\n  fix: name it by its USB "
          "socket, /dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0, or select them all with "
          "--ports-matching 'path=/dev/serial/by-path/*'"},
         0},
        {"the kernel's console, among the ports",
         [](FakeSystem& s) {
             s.Groups({"dialout"}, {"dialout"});
             s.Uart("ttyS0", 4);
             s.Uart("ttyS1", 0);  // nothing there: no port
             // Nobody asked for this port, so being the console is a warning and the run still
             // exits with 0. The next row asks for it, and the same finding becomes a failure.
             s.Console("ttyS0");
         },
         {},
         "console",
         {"warn console /dev/ttyS0: it is the kernel's console: the kernel and a login prompt write to it, and "
          "Quillmar never opens it\n  fix: to program a board on it, take console=ttyS0 off the kernel's command "
          "line and restart"},
         0},
        {"the kernel's console, asked for as COM1",
         [](FakeSystem& s) {
             s.Groups({"dialout"}, {"dialout"});
             s.Uart("ttyS0", 4);
             // COM1 is taken to mean ttyS0, the console laid here. The check shows the port under
             // the name it was asked for, while the fix needs the kernel's own name,
             // console=ttyS0.
             s.Console("ttyS0");
         },
         {"--port", "COM1"},
         "console",
         {"fail console COM1: it is the kernel's console: the kernel and a login prompt write to it, and Quillmar "
          "never opens it\n  fix: to program a board on it, take console=ttyS0 off the kernel's command line and "
          "restart"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each row, so nothing one row lays can leak into the next.
        FakeSystem system;
        c.lay(system);
        const DoctorRun run = RunDoctor(system, c.args);
        EXPECT_EQ(Of(run, c.id), c.said);
        // The dump lists every check of the run, which shows which one decided the status when it
        // is not the expected one.
        EXPECT_EQ(run.status, c.status) << run.checks.dump(2);
    }
}

// The ports a machine lists, and the one asked for by another name, which
// comes last under that name.
TEST(Doctor, ListsThePortsPresentAndTheOneAskedForByItsName)
{
    FakeSystem system;
    system.Groups({"dialout"}, {"dialout"});
    system.Plug(Ftdi(1));
    system.Plug(FakeSystem::Uno());
    system.Uart("ttyS0", 4);
    system.Uart("ttyS1", 0);
    // The link udev makes for the FTDI adapter plugged in above, so this name and /dev/ttyUSB0
    // lead to the same port.
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const DoctorRun run = RunDoctor(system, {"--port", byId});
    // Four devices are laid but three are counted, since ttyS1 has nothing behind it. This list
    // gives the kernel's names in sorted order, even for the port asked for by its link.
    EXPECT_EQ(Of(run, "no-port"),
              std::vector<std::string>{"ok no-port: 3 serial ports: /dev/ttyACM0, /dev/ttyS0, "
                                       "/dev/ttyUSB0"});
    // ttyS0 has no line here, as it is not a USB adapter.
    EXPECT_EQ(Of(run, "driver"),
              (std::vector<std::string>{"ok driver /dev/ttyACM0: Arduino (2341:0043), driver cdc_acm",
                                        "ok driver " + byId + ": FTDI FT232R (0403:6001), driver ftdi_sio"}));
    ASSERT_TRUE(run.checks.is_array());
    EXPECT_EQ(run.checks.back()["port"], byId);
    for (const json& c : run.checks) {
        EXPECT_NE(c["port"], "/dev/ttyS1");
        EXPECT_NE(c["port"], "/dev/ttyUSB0");  // named as asked
        // The rule for the JSON: a check has a fix exactly when it is not "ok", so a warning
        // without advice fails here too.
        EXPECT_EQ(c["fix"].is_null(), c["status"] == "ok") << c.dump();
    }
}

// Marks for a terminal that takes them, words anywhere else.
TEST(Doctor, MarksLinesWithColouredSymbolsOnATerminalAndWithWordsElsewhere)
{
    FakeSystem system;
    // No groups are laid, so port-access fails. That gives the test a failing line with a fix
    // under it, and the exit status 1 expected below.
    system.Plug(Ftdi(16));
    // One way of running the doctor: the environment, whether its output goes to a terminal, the
    // full first line and the beginning of the access line.
    struct Case {
        const char* name;
        // LC_ALL and LC_CTYPE outrank LANG, and NO_COLOR turns colours off, so the terminal rows
        // name them too: a value from the shell that runs the tests would otherwise decide which
        // marks appear.
        std::vector<std::string> environment;
        bool terminal;
        std::string first, access;
    } cases[] = {
        {"a UTF-8 terminal",
         {"TERM=xterm", "NO_COLOR", "LC_ALL", "LC_CTYPE", "LANG=C.UTF-8"},
         true,
         "\033[32m\u2714\033[0m 1 serial port: /dev/ttyUSB0",
         "\033[31m\u2716\033[0m /dev/ttyUSB0: you are not in"},
        {"a terminal of another charset",
         {"TERM=xterm", "NO_COLOR", "LC_ALL", "LC_CTYPE", "LANG=C"},
         true,
         "\033[32mok  \033[0m 1 serial port: /dev/ttyUSB0",
         "\033[31mfail\033[0m /dev/ttyUSB0: you are not in"},
        {"NO_COLOR",
         {"TERM=xterm", "NO_COLOR=1", "LANG=C.UTF-8"},
         true,
         "ok   1 serial port: /dev/ttyUSB0",
         "fail /dev/ttyUSB0: you are not in"},
        {"a file",
         {"TERM=xterm", "NO_COLOR", "LANG=C.UTF-8"},
         false,
         "ok   1 serial port: /dev/ttyUSB0",
         "fail /dev/ttyUSB0: you are not in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        ProcessResult r;
        if (c.terminal) {
            Pty pty;
            ProcessSetting setting{c.environment};
            setting.stdoutTerminal = pty.SlavePath();
            ChildProcess child(QUILLMAR_CLI_PATH, {"doctor", "--root", system.Root()}, setting);
            // Reads while the doctor writes. The terminal's buffer is small, and a doctor blocked
            // on a full one would not end before the wait below runs out.
            std::thread reader([&] {
                char buffer[4096];
                // On Linux the read fails once the last descriptor of the slave side is closed, so
                // the end of the doctor also ends this loop and no stop flag is needed.
                for (ssize_t n; (n = read(pty.Master(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
            });
            r = child.Wait(std::chrono::seconds(60));
            // Must come before out is used: until the join the reader thread may still be
            // appending to it.
            reader.join();
            // The terminal turns each newline into a carriage return and a newline. Undoing that
            // lets both kinds of run share the checks below.
            for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.replace(at, 2, "\n");
        } else {
            r = ChildProcess(QUILLMAR_CLI_PATH, {"doctor", "--root", system.Root()}, {c.environment}).Wait();
            out = r.out;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        const auto lines = Lines(out);
        // Stops the row here when output is short, since the lines are indexed from now on.
        ASSERT_GE(lines.size(), 6u) << out;
        EXPECT_EQ(lines[0], c.first);
        bool found = false;
        // Stops one short of the end because the fix is read from the line after the one found.
        for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
            if (lines[k].rfind(c.access, 0) != 0) continue;
            found = true;
            // The fix under it, indented past the mark.
            const std::string indent = c.first.find("\u2714") != std::string::npos ? "  fix: " : "     fix: ";
            EXPECT_EQ(lines[k + 1], indent + "sudo usermod -aG dialout $USER, then log out and in again");
        }
        EXPECT_TRUE(found) << out;
    }
}

// Help exits with 0 and misuse with 2, which keeps misuse apart from 1, a check that failed.
// Misuse must leave the standard output empty, so that a script reading it gets no half answer.
TEST(Doctor, UsageAndHelp)
{
    const ProcessResult help = RunProcess(QUILLMAR_CLI_PATH, {"doctor", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quillmar-cli doctor [OPTIONS]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  1  a check says a run would fail\n"), std::string::npos) << help.out;
    // --root serves these tests and is kept out of the help.
    EXPECT_EQ(help.out.find("--root"), std::string::npos);

    const struct {
        std::vector<std::string> args;
        std::string err;
    } misuse[] = {
        {{"doctor", "--open"}, "quillmar-cli doctor: --open requires --port\nRun with --help for more information.\n"},
        {{"doctor", "--flash", "f.bin"},
         "quillmar-cli doctor: The following arguments were not expected: f.bin --flash\nRun with --help for more "
         "information.\n"},
        {{"doctor", "--port"},
         "quillmar-cli doctor: --port: 1 required PORT missing\nRun with --help for more information.\n"},
    };
    for (const auto& m : misuse) {
        SCOPED_TRACE(m.args.back());
        const ProcessResult r = RunProcess(QUILLMAR_CLI_PATH, m.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, m.err);
        EXPECT_EQ(r.out, "");
    }
}

// The pointer a port error ends with, where the doctor says more.
TEST(Doctor, APortErrorPointsToTheDoctorWhereItSaysMore)
{
    const struct {
        OpenFailure failure;
        // Whether the error should end by pointing to the doctor. Where it should not, Pointer
        // returns an empty string.
        bool points;
    } cases[] = {
        {OpenFailure::NotFound, true},          {OpenFailure::Busy, true},     {OpenFailure::Other, true},
        {OpenFailure::PermissionDenied, false}, {OpenFailure::Console, false}, {OpenFailure::NotATerminal, false},
        {OpenFailure::RateRefused, false},
    };
    for (const auto& c : cases) {
        PortDiagnosis d;
        d.failure = c.failure;
        d.portName = "/dev/ttyUSB0";
        EXPECT_EQ(doctor::Pointer(d), c.points ? "run `quillmar-cli doctor --port /dev/ttyUSB0` for more" : "")
            << static_cast<int>(c.failure);
    }
    // The same rule through the program itself: a port in a new, empty directory is sure to be
    // missing, and the image is a real file, so the port is the only thing wrong. The pointer must
    // be the last line of the error output.
    TempDir dir;
    WriteFile(dir / "f.bin", PatternImage(40));
    const ProcessResult r = RunProcess(QUILLMAR_CLI_PATH, {"--port", dir / "ttyUSB7", "--flash", dir / "f.bin"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(Lines(r.err).back(), "quillmar-cli: run `quillmar-cli doctor --port " + dir / "ttyUSB7" + "` for more")
        << r.err;
}

// Quillmar's rules mark for ModemManager exactly the adapters the doctor
// knows to be no modems, by their ids, and set FTDI's timer on "add".
TEST(Doctor, TheUdevRulesMarkTheKnownAdaptersByTheirIds)
{
    std::ifstream in(QUILLMAR_SOURCE_DIR "/packaging/udev/60-quillmar.rules");
    ASSERT_TRUE(in);
    std::set<std::string> marked;
    // Both stay false unless the file has the line in question, so a rule that is deleted fails
    // the test just as a changed one does.
    bool latency = false, subsystem = false;
    // The product part is optional: a rule may mark a whole vendor. Group 1 is the vendor id and
    // group 3 the product id, unmatched when the rule has none.
    const std::regex ids(R"re(ATTRS\{idVendor\}=="([0-9a-f]{4})"(, ATTRS\{idProduct\}=="([0-9a-f]{4})")?)re");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        EXPECT_EQ(line.find("bInterfaceClass"), std::string::npos) << line;  // never the CDC class
        // The timer has to be set on "add" and for the FTDI driver alone, so the line's beginning
        // is compared along with the setting.
        if (line.find("ATTR{latency_timer}=\"1\"") != std::string::npos)
            latency = line.starts_with("ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\"");
        // This line makes udev skip the marks for anything but a tty. The flag records that it has
        // been passed, so a mark placed above it fails below.
        if (line == "SUBSYSTEM!=\"tty\", GOTO=\"quillmar_end\"") subsystem = true;
        std::smatch m;
        if (line.find("ID_MM_DEVICE_IGNORE") == std::string::npos) continue;
        ASSERT_TRUE(std::regex_search(line, m, ids)) << line;
        EXPECT_TRUE(subsystem) << "the ids are matched below a SUBSYSTEM match: " << line;
        // Builds the form that IdsOf gives: "2341:0043" for a rule with both ids, "2341" for one
        // with the vendor alone.
        marked.insert(m[1].str() + (m[3].matched ? ":" + m[3].str() : ""));
    }
    EXPECT_TRUE(latency);
    std::set<std::string> known;
    for (const doctor::KnownAdapter& a : doctor::KnownAdapters())
        if (a.modemManagerIgnores) known.insert(doctor::IdsOf(a));
    // Comparing whole sets works both ways: an adapter added to the doctor but not to the rules
    // fails, and so does the reverse.
    EXPECT_EQ(marked, known);
}

// Runs against the machine the tests are on, so it checks neither the exit status nor single
// lines: both depend on what is plugged in there.
TEST(DoctorOnThisMachine, TakesWellUnderASecondWithoutAPort)
{
    // The steady clock, because a change of the system time during the run must not alter the
    // measured span.
    const auto started = std::chrono::steady_clock::now();
    const DoctorRun run = RunDoctor("");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run.checks.is_array()) << run.err;
    EXPECT_FALSE(run.checks.empty());
    // A generous bound: the figure itself is the benchmark's.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// A pseudo-terminal another program has open, or whose exclusive flag a
// program that ended left set; a process named as the port grabbers are.
TEST(DoctorOnThisMachine, NamesTheProgramsThatHoldOrGrabPorts)
{
    TempDir dir;
    // Copies of sleep under the names the kernel will know them by.
    for (const char* name : {"ModemManager", "brltty"}) {
        // The kernel names a process after the file it was started from, so a copy of sleep called
        // brltty looks like brltty and yet does nothing but wait.
        fs::copy_file(InPath("sleep"), dir / name);
        fs::permissions(dir / name, fs::perms::owner_all);
    }
    {
        // Each block has its own terminal and processes, so the holder of one case is not there to
        // be found in the next.
        Pty pty;
        const auto holder = HoldOpen(pty.SlavePath());
        int pid = 0;
        for (const ProcessInfo& p : ProcessesHolding(pty.SlavePath())) pid = p.pid;
        const DoctorRun run = RunDoctor("", {"--port", pty.SlavePath()});
        // Asks for the checks of this terminal alone, as the machine's own ports may have holders
        // too.
        EXPECT_EQ(Of(run, "port-holder", pty.SlavePath()),
                  std::vector<std::string>{"fail port-holder " + pty.SlavePath() + ": sleep (pid " + std::to_string(pid)
                                           + ") has it open\n  fix: close it (a serial console or serial monitor left "
                                             "open?)"});
        EXPECT_EQ(run.status, 1);
    }
    {
        Pty pty;
        // The shell gets the terminal as $0 and the copy as $1. It opens the terminal for reading
        // and writing as standard input and then replaces itself with the copy, which sleeps 60
        // seconds. The process keeps its pid and the terminal, but takes the new name.
        ChildProcess probe(InPath("sh"), {"-c", "exec \"$1\" 60 <>\"$0\"", pty.SlavePath(), dir / "ModemManager"});
        int pid = 0;
        // Until the exec the terminal is held under the name sh, so the test waits for the name
        // and not just for a holder: at most 500 rounds of 10 ms, about 5 s.
        for (int k = 0; k < 500 && pid == 0; ++k) {
            for (const ProcessInfo& p : ProcessesHolding(pty.SlavePath()))
                if (p.name == "ModemManager") pid = p.pid;
            if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(pid, 0);
        const DoctorRun run = RunDoctor("", {"--port", pty.SlavePath()});
        EXPECT_EQ(Of(run, "port-holder", pty.SlavePath()),
                  std::vector<std::string>{"fail port-holder " + pty.SlavePath() + ": ModemManager (pid "
                                           + std::to_string(pid)
                                           + ") has it open\n  fix: ModemManager probes a new port for some seconds: "
                                             "wait and try again, and see the modemmanager check"});
        // Only the pid is looked for, since the machine may run a ModemManager of its own.
        const auto running = Of(run, "modemmanager");
        ASSERT_FALSE(running.empty());
        EXPECT_NE(running.front().find(std::to_string(pid)), std::string::npos) << running.front();
    }
    {
        ChildProcess braille(dir / "brltty", {"60"});
        std::vector<ProcessInfo> grabbers;
        // The child needs a moment to get its new name. The loop ends as soon as it is seen, or
        // after about 5 s, in which case the checks below fail.
        for (int k = 0; k < 500; ++k) {
            grabbers = PortGrabbersRunning();
            if (std::any_of(grabbers.begin(), grabbers.end(), [](const ProcessInfo& p) { return p.name == "brltty"; }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const DoctorRun run = RunDoctor("");
        const auto said = Of(run, "brltty");
        ASSERT_EQ(said.size(), 1u) << run.checks.dump(2);
        // Only the beginning is compared: what follows may depend on the brltty rules or processes
        // the machine itself has.
        EXPECT_EQ(said.front().rfind("warn brltty: ", 0), 0u) << said.front();
    }
    {
        Pty pty;
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the tests, and
        // O_CLOEXEC keeps the descriptor out of the doctor started below.
        const int ended = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(ended, 0);
        // The flag belongs to the terminal and not to the descriptor, so it outlives the close
        // below for as long as pty keeps the master side open.
        ASSERT_EQ(ioctl(ended, TIOCEXCL), 0);
        // Closed before the doctor runs, so there is no program to name and the flag alone has to
        // explain the failure.
        close(ended);
        const DoctorRun run = RunDoctor("", {"--port", pty.SlavePath()});
        const auto said = Of(run, "port-holder", pty.SlavePath());
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said.front().rfind("fail port-holder " + pty.SlavePath() + ": its exclusive flag is set", 0), 0u)
            << said.front();
    }
}

// --open opens the port as a run would and releases it; a port a run
// holds is refused, and said to be.
TEST(DoctorOnThisMachine, OpensThePortForRealWhenAsked)
{
    SimDevice sim;
    const DoctorRun run = RunDoctor("", {"--port", sim.Path(), "--open"});
    EXPECT_EQ(Of(run, "open", sim.Path()),
              std::vector<std::string>{"ok open " + sim.Path()
                                       + ": it opened and was released again; opening resets most "
                                         "boards, as a run's start does"});
    // Read from the same run that opened the port: the doctor must not report its own opening as
    // another program's.
    EXPECT_EQ(Of(run, "port-holder", sim.Path()),
              std::vector<std::string>{"ok port-holder " + sim.Path() + ": no program has it open"});

    // Holds the port from inside the test process, through the class a run would use, until the
    // test ends. This comes after the first doctor run, which needed the port free.
    SerialLink holder;
    ASSERT_TRUE(holder.OpenPort(sim.Path(), 19200));
    const DoctorRun held = RunDoctor("", {"--port", sim.Path(), "--open"});
    const auto open = Of(held, "open", sim.Path());
    ASSERT_EQ(open.size(), 1u);
    // The path is there twice: first as the check's port, then as the beginning of the message.
    EXPECT_EQ(open.front().rfind("fail open " + sim.Path() + ": " + sim.Path() + " is busy", 0), 0u) << open.front();
    EXPECT_EQ(held.status, 1);
}

// Root may open anything: the doctor runs as nobody, the port in a group
// nobody is not in.
TEST(DoctorOnThisMachine, APortOfAnotherGroupRefusesAnUnprivilegedUser)
{
    const group* dialout = getgrnam("dialout");
    // Skips where the test cannot switch to an unprivileged user, and shows the reason given. An
    // empty reason means it can.
    if (const std::string why = WhyNotUnprivileged(); !why.empty()) GTEST_SKIP() << why;
    if (!dialout) GTEST_SKIP() << "needs group dialout";
    TempDir dir;
    Pty pty;
    ASSERT_EQ(chown(pty.SlavePath().c_str(), 0, dialout->gr_gid), 0);
    // Mode 0660 leaves nothing for others. With root as the owner and dialout as the group, nobody
    // fits neither class and the kernel refuses the port.
    ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0660), 0);
    const ProcessResult r = RunAsNobody(dir, QUILLMAR_CLI_PATH, {"doctor", "--json", "--port", pty.SlavePath()});
    // Put together by hand because the doctor is started through RunAsNobody here and not through
    // RunDoctor; the parts are the same.
    const DoctorRun run{r.status, json::parse(r.out, nullptr, false)["checks"], r.err};
    EXPECT_EQ(Of(run, "port-access", pty.SlavePath()),
              std::vector<std::string>{"fail port-access " + pty.SlavePath()
                                       + ": you are not in its group dialout (owner root, group dialout, mode 0660)\n"
                                         "  fix: sudo usermod -aG dialout $USER, then log out and in again"});
    EXPECT_EQ(run.status, 1);
}
