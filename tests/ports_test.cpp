// SPDX-License-Identifier: MIT
// Finding ports and explaining why one would not open: the facts from
// real nodes and processes, the words, and both through quillmar-cli.
#include "ports/PortDiagnosis.h"
#include "ports/PortDiscovery.h"
#include "ports/PortFilter.h"
#include "ports/PortReport.h"
#include "serial/SerialLink.h"
#include "support/PortFixtures.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <atomic>
#include <chrono>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::test;
namespace fs = std::filesystem;

namespace {

// An adapter with everything the table can show: USB ids, serial number, a stable name, driver and
// latency timer. The serial number comes from FtdiAdapter.
PortInfo Ftdi()
{
    PortInfo p = FtdiAdapter("/dev/ttyUSB0", {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
    p.driver = "ftdi_sio";
    p.latencyTimerMs = 16;
    return p;
}

// Has a USB identity but no serial number, stable name or latency timer, so those cells of the
// table show a dash.
PortInfo Arduino()
{
    PortInfo p;
    p.path = "/dev/ttyACM0";
    p.description = "Arduino Uno";
    p.transport = PortInfo::Transport::Usb;
    p.manufacturer = "Arduino (www.arduino.cc)";
    p.product = "Arduino Uno";
    p.vendorId = 0x2341;
    p.productId = 0x0043;
    p.driver = "cdc_acm";
    return p;
}

// A port without USB identity. Its path is the one that has a COM name, COM1, and its description
// stands in for the product in the table.
PortInfo Native()
{
    PortInfo p;
    p.path = "/dev/ttyS0";
    p.description = "ttyS0";
    p.driver = "serial";
    return p;
}

// Ends every line with a newline, so a list with one line too many or too few differs from the
// expected text, and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// Asks the kernel for the name because it keeps at most 15 characters of it. A longer test program
// name would not match what a look-up through /proc reports.
std::string OwnCommandName()
{
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Runs the built command line program as a child process, so a port held by this test is held by
// another process from its point of view.
ProcessResult Cli(const std::vector<std::string>& args)
{
    return RunProcess(QUILLMAR_CLI_PATH, args);
}

}  // namespace

// The C library's getgrgid returns one buffer to every thread. While this
// is raised, a call holds that window open: it returns only once a second
// call has filled the buffer too (or after a second), so two look-ups at
// once through it both read the second one's group.
static std::atomic<bool> widenSharedBuffer{false};
// Counts the calls made while the flag is raised. It keeps its value afterwards, so a test must
// set it to zero before raising the flag.
static std::atomic<int> sharedBufferCalls{0};

// Takes the place of the C library's function: the dynamic linker finds the program's own
// definition first, so calls from the code linked into this test arrive here.
extern "C" group* getgrgid(gid_t gid)
{
    using Real = group* (*)(gid_t);
    // RTLD_NEXT finds the definition that comes after this one, the C library's; a plain call by
    // name would recurse. C++ initialises the static once even when two threads arrive together.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getgrgid"));
    // The real call must fill the buffer before the wait. Otherwise the first caller could return
    // with its own group still in place and the overlap would not show.
    group* found = real(gid);
    if (widenSharedBuffer) {
        sharedBufferCalls.fetch_add(1);
        // The deadline lets a lone call return. Code that takes turns, or does not use this
        // function at all, brings no second call, and the test must not hang then.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (sharedBufferCalls < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Still points to the shared buffer, which may by now hold the group of the other caller.
    return found;
}

TEST(PortReport, TableHasAHeaderARowPerPortAndItsStableNames)
{
    EXPECT_EQ(PortTable({Ftdi(), Arduino(), Native()}),
              "PORT          VID:PID    VENDOR                    PRODUCT          SERIAL    DRIVER    LATENCY\n"
              "/dev/ttyUSB0  0403:6001  FTDI                      FT232R USB UART  A50285BI  ftdi_sio  16 ms\n"
              "  also /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
              "/dev/ttyACM0  2341:0043  Arduino (www.arduino.cc)  Arduino Uno      -         cdc_acm   -\n"
              "/dev/ttyS0    -          -                         ttyS0            -         serial    -\n");
    // An empty list gives a sentence in place of the table, without the header. The command line
    // test below tells the two apart by it.
    EXPECT_EQ(PortTable({}), "No serial ports found.\n");
    // One name to a line, for programs to read: the path, then its stable names, then the COM name
    // where there is one.
    EXPECT_EQ(PortNames({Ftdi(), Native()}),
              "/dev/ttyUSB0\n/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n/dev/ttyS0\nCOM1\n");
}

TEST(PortReport, AdviceForEachWayAnOpenFails)
{
    PortDiagnosis denied;
    denied.failure = OpenFailure::PermissionDenied;
    // The name typed and the path opened are the same here, so the advice gives the name once and
    // adds in parentheses the device the link leads to.
    denied.portName = denied.path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    denied.isLink = true;
    denied.device = "/dev/ttyUSB0";
    // Mode 0660 prints as crw-rw----, and the first flag after it says the group may open the
    // node. The last two say that this user is not in the group, so the advice is the command that
    // adds them.
    denied.access = {true, "root", "dialout", S_IFCHR | 0660, true, false, false};

    PortDiagnosis deniedThisSession = denied;
    // This one flag turns the advice from adding the user to the group into logging in again, as
    // the membership exists but this session does not have it.
    deniedThisSession.access.inGroupAtLogin = true;

    PortDiagnosis rootOnly;
    rootOnly.failure = OpenFailure::PermissionDenied;
    rootOnly.portName = "COM1";
    rootOnly.path = rootOnly.device = "/dev/ttyS0";
    // Mode 0600 gives the group nothing, so joining it would not help and no usermod command is
    // offered.
    rootOnly.access = {true, "root", "root", S_IFCHR | 0600, false, false, false};

    PortDiagnosis heldByConsole;
    heldByConsole.failure = OpenFailure::Busy;
    heldByConsole.portName = heldByConsole.path = heldByConsole.device = "/dev/ttyUSB0";
    // A known holder is named with its pid, and that settles the matter: running programs that are
    // merely suspected are left out.
    heldByConsole.holders = {{4242, "minicom"}};
    heldByConsole.suspects = {{612, "ModemManager"}};  // not the holder: not mentioned

    PortDiagnosis probed = heldByConsole;
    probed.portName = probed.path = probed.device = "/dev/ttyACM0";
    // The advice depends on who the holder is. ModemManager lets go by itself after some seconds,
    // so the user is told to wait, not to close a console.
    probed.holders = {{612, "ModemManager"}};
    probed.suspects = {};

    PortDiagnosis holderHidden;
    holderHidden.failure = OpenFailure::Busy;
    holderHidden.portName = holderHidden.path = holderHidden.device = "/dev/ttyUSB0";
    // With no holder found and some processes out of sight, the advice cannot name the culprit. It
    // lists the suspects that are running and gives the sudo command that would find it.
    holderHidden.someProcessesUnseen = true;
    holderHidden.suspects = {{388, "brltty"}};

    PortDiagnosis leftExclusive;
    leftExclusive.failure = OpenFailure::Busy;
    leftExclusive.portName = leftExclusive.path = leftExclusive.device = "/dev/pts/4";
    // No holder, and no process unseen: that leaves an exclusive flag that outlived its program as
    // the explanation, which a pseudo-terminal allows.
    leftExclusive.pseudoTerminal = true;

    PortDiagnosis leftOrHidden = leftExclusive;
    // The same port, but now a hidden holder is possible too, so the words must offer both
    // explanations and claim neither.
    leftOrHidden.someProcessesUnseen = true;

    PortDiagnosis console;
    console.failure = OpenFailure::Console;
    console.portName = "COM1";
    // The kernel parameter in the advice is made from the device's name, not from the COM name
    // typed: /dev/ttyS0 gives console=ttyS0.
    console.path = console.device = "/dev/ttyS0";

    PortDiagnosis missing;
    missing.failure = OpenFailure::NotFound;
    missing.portName = "COM3";
    // COM names count from 1 and the ttyS nodes from 0, so COM3 stands for /dev/ttyS2. The advice
    // shows both, as the user typed just the first.
    missing.path = "/dev/ttyS2";
    missing.present = {Ftdi(), Native()};

    PortDiagnosis unplugged;
    unplugged.failure = OpenFailure::NotFound;
    unplugged.portName = unplugged.path = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    // A link that exists but leads nowhere gets its own words, apart from a name that does not
    // exist. The list of present ports is empty here, which brings the second line.
    unplugged.isLink = true;

    PortDiagnosis notAPort;
    notAPort.failure = OpenFailure::NotATerminal;
    notAPort.portName = notAPort.path = notAPort.device = "firmware.bin";

    struct Case {
        const char* name;
        // A reference to one of the locals above, so a diagnosis must be declared before the table
        // and outlive it.
        const PortDiagnosis& diagnosis;
        std::string advice;
    } cases[] = {
        {"not in the group", denied,
         "permission denied on /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (/dev/ttyUSB0): it "
         "belongs to group dialout (crw-rw---- root dialout)\n"
         "add yourself to that group, then log out and in again:\n"
         "  sudo usermod -aG dialout $USER\n"},
        {"added, not logged in again", deniedThisSession,
         "permission denied on /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (/dev/ttyUSB0): it "
         "belongs to group dialout (crw-rw---- root dialout)\n"
         "you were added to dialout after this session began: log out and in again (or run: newgrp dialout)\n"},
        {"no group may open it", rootOnly,
         "permission denied on COM1 (/dev/ttyS0): only root may open it (crw------- root root)\n"},
        {"a console holds it", heldByConsole,
         "/dev/ttyUSB0 is busy: minicom (pid 4242) has it open\n"
         "close it (a serial console left open?) and try again\n"},
        {"the modem manager probes it", probed,
         "/dev/ttyACM0 is busy: ModemManager (pid 612) has it open\n"
         "ModemManager probes new ACM devices for some seconds after they appear: wait and try again, or stop it: "
         "sudo systemctl stop ModemManager\n"},
        {"holder not visible", holderHidden,
         "/dev/ttyUSB0 is busy: another program has it open\n"
         "brltty (pid 388) is running\n"
         "brltty takes some USB serial adapters for braille displays: without one, remove it: sudo apt remove brltty\n"
         "usually a serial console left open (screen, minicom, picocom) or ModemManager probing a new ACM device\n"
         "other users' programs cannot be seen from here: sudo fuser -v /dev/ttyUSB0 names them\n"},
        {"a pty left exclusive by a program that ended", leftExclusive,
         "/dev/pts/4 is busy, though no program has it open: one that ended (killed, or crashed) left its exclusive "
         "flag set\n"
         "a pseudo-terminal keeps that flag until the program at its other end clears it or is restarted\n"},
        {"a pty left exclusive, or held by someone unseen", leftOrHidden,
         "/dev/pts/4 is busy: another user's program has it open, or one that ended left its exclusive flag set\n"
         "other users' programs cannot be seen from here: sudo fuser -v /dev/pts/4 names them\n"
         "a pseudo-terminal keeps that flag until the program at its other end clears it or is restarted\n"},
        {"the kernel's console", console,
         "COM1 (/dev/ttyS0) is the kernel's console: the kernel and a login prompt write to it, and the device would "
         "take that for commands\n"
         "to program a board on it, take console=ttyS0 off the kernel's command line and restart\n"},
        {"missing, others present", missing,
         "no such port: COM3 (/dev/ttyS2)\n"
         "ports present:\n"
         "  /dev/ttyUSB0  FTDI FT232R USB UART (0403:6001)\n"
         "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
         "  /dev/ttyS0\n"},
        {"stable name of an unplugged adapter", unplugged,
         "no such port: /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0 leads nowhere (adapter unplugged?)\n"
         "no serial ports are present: is the adapter plugged in?\n"},
        {"a file", notAPort, "firmware.bin is not a serial port\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Joined(OpenFailureAdvice(c.diagnosis)), c.advice);
    }
}

// A tray on a hub as discovery reports it: two FTDI adapters, a CH340, a
// genuine and a clone Arduino, a native port and a Bluetooth one, which
// report no USB identity at all.
std::vector<PortInfo> Tray()
{
    // Reports a product but no serial number, so "serial=*" must pass it over.
    PortInfo ch340;
    ch340.path = "/dev/ttyUSB2";
    ch340.transport = PortInfo::Transport::Usb;
    ch340.product = "USB Serial";
    ch340.vendorId = 0x1a86;
    ch340.productId = 0x7523;
    ch340.stableNames = {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"};
    PortInfo clone = Arduino();
    clone.path = "/dev/ttyACM1";
    // The clone differs from the genuine board in its path and in having no serial number, so a
    // filter on the product finds both and one on the serial number finds one.
    clone.serialNumber = "";
    PortInfo bluetooth;
    bluetooth.path = "/dev/rfcomm0";
    bluetooth.transport = PortInfo::Transport::Bluetooth;
    PortInfo genuine = Arduino();
    genuine.serialNumber = "75833353035351A0E1C1";
    return {genuine,
            clone,
            FtdiAdapter("/dev/ttyUSB0", {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}),
            [] {
                PortInfo p =
                    FtdiAdapter("/dev/ttyUSB1", {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X2KQ1M-if00-port0"});
                // FtdiAdapter fills in the first adapter's serial number, so the second needs its
                // own to agree with its stable name.
                p.serialNumber = "A9X2KQ1M";
                return p;
            }(),
            ch340,
            Native(),
            bluetooth};
}

TEST(PortDiscovery, TheSerialNumberInAWindowsInstanceId)
{
    // For FTDIBUS the serial number is the third part between plus signs, less its last letter:
    // A50285BIA gives A50285BI. Without a third part the result is empty, and the "0000" after it
    // is not taken instead. An id with ampersands, such as 5&2A6C2F1&0&2, is no serial number.
    const struct {
        const char* instance;
        const char* serial;
    } cases[] = {
        {"USB\\VID_0403&PID_6001\\A50285BI", "A50285BI"},
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "A50285BI"},  // the first channel's letter
        {"FTDIBUS\\VID_0403+PID_6010+FT4XYZB\\0000", "FT4XYZ"},      // a dual adapter's second
        {"ftdibus\\VID_0403+PID_6001+A50285BIA\\0000", "A50285BI"},
        {"USB\\VID_2341&PID_0043\\5&2A6C2F1&0&2", ""},  // Windows made it up
        {"ACPI\\PNP0501\\1", "1"},
        {"FTDIBUS\\VID_0403+PID_6001\\0000", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SerialNumberOfInstance(c.instance), c.serial) << c.instance;
}

TEST(PortFilter, SelectsThePortsWhoseUsbIdentityMatchesByTheirStableNames)
{
    const std::string ftdi0 = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string ftdi1 = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X2KQ1M-if00-port0";
    // Ids compare as numbers, so 403, 0403 and 0x0403 are one; text compares without regard to
    // case, with * and ? as wildcards. Terms within a filter must all match, while of several
    // filters one is enough. A port comes back by its stable name, or by its path if it has none.
    const struct {
        std::vector<std::string> filters;
        std::vector<std::string> boards;
    } cases[] = {
        {{"vid=0403,pid=6001"}, {ftdi0, ftdi1}},
        {{"vid=403"}, {ftdi0, ftdi1}},
        {{"vid=0x0403"}, {ftdi0, ftdi1}},
        {{"pid=6001"}, {ftdi0, ftdi1}},
        {{"serial=A50*"}, {ftdi0}},
        {{"serial=a50285bi"}, {ftdi0}},
        {{"serial=A?X2*"}, {ftdi1}},
        {{"serial=*"}, {"/dev/ttyACM0", ftdi0, ftdi1}},  // only ports that report one
        {{"product=*FT232*"}, {ftdi0, ftdi1}},
        {{"product=arduino uno"}, {"/dev/ttyACM0", "/dev/ttyACM1"}},
        {{"product=Arduino"}, {}},  // the whole product, not a part
        {{"vid=2341, serial=7583*"}, {"/dev/ttyACM0"}},
        {{"vid=1a86,pid=7523"}, {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"}},
        {{"vid=0403,serial=A50*,product=*FT232*"}, {ftdi0}},
        {{"vid=0403,pid=6015"}, {}},
        // Given again: either one.
        {{"vid=0403", "vid=1a86"}, {ftdi0, ftdi1, "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"}},
        {{"serial=A50*", "product=*FT232*"}, {ftdi0, ftdi1}},
    };
    const std::vector<PortInfo> tray = Tray();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filters.front());
        std::vector<PortFilter> filters;
        for (const std::string& text : c.filters) {
            // Starts out filled so that the check after the call proves the parser clears it on
            // success; an empty string would pass even if it were left alone.
            std::string why = "not cleared";
            filters.push_back(ParsePortFilter(text, why));
            EXPECT_EQ(why, "");
        }
        // The result keeps the order of the tray, not that of the filters, and a port matched by
        // two filters appears once.
        EXPECT_EQ(MatchingPorts(filters, tray), c.boards);
    }
}

// A path is matched against what exists, links by their own names; one
// that leads nowhere is an adapter gone, and a port is taken once.
TEST(PortFilter, APathSelectsTheNamesThatExist)
{
    TempDir dir;
    // Plain files stand in for device nodes, so a path filter cannot depend on the node's type.
    // "other" is there to be passed over by tty*.
    for (const char* node : {"ttyA", "ttyB", "other"}) WriteFile(dir / node, {});
    std::filesystem::create_directory(dir / "by-id");
    std::filesystem::create_symlink(dir / "ttyA", dir / "by-id/usb-FTDI-A");
    std::filesystem::create_symlink(dir / "gone", dir / "by-id/usb-FTDI-gone");
    // The one port discovery knows about. A path alone can select ttyA without this, but a path
    // together with vid needs the port's USB identity, which leaves ttyB.
    PortInfo ftdi = FtdiAdapter(dir / "ttyB", {});
    const std::vector<PortInfo> present = {ftdi};
    // The / binds tighter than +, so the directory is joined to the pattern before "path=" goes in
    // front. In the third row by-id/usb-FTDI-A leads to ttyA, which the first filter has taken
    // already, so it is not listed again.
    const struct {
        std::vector<std::string> filters;
        std::vector<std::string> boards;
    } cases[] = {
        {{"path=" + dir / "tty*"}, {dir / "ttyA", dir / "ttyB"}},
        {{"path=" + dir / "by-id/*FTDI*"}, {dir / "by-id/usb-FTDI-A"}},
        {{"path=" + dir / "tty?", "path=" + dir / "by-id/*"}, {dir / "ttyA", dir / "ttyB"}},
        {{"path=" + dir / "tty*,vid=0403"}, {dir / "ttyB"}},
        {{"path=" + dir / "tty*,vid=2341"}, {}},
        {{"path=" + dir / "nothing*"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filters.back());
        std::vector<PortFilter> filters;
        std::string why;
        for (const std::string& text : c.filters) filters.push_back(ParsePortFilter(text, why));
        EXPECT_EQ(why, "");
        EXPECT_EQ(MatchingPorts(filters, present), c.boards);
    }
}

TEST(PortFilter, AFilterThatIsNoFilterSaysWhy)
{
    // Keys are case-sensitive, though values are not: VID is unknown. A trailing comma makes an
    // empty term, a repeated key is refused even with another value, and an id needs 1 to 4 digits
    // after an optional 0x, so 60010 has one too many and 0x has none.
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"",
         "an empty term is not KEY=VALUE; the keys are vid, pid, serial, product and path, such as vid=0403,pid=6001"},
        {"vid=0403,",
         "an empty term is not KEY=VALUE; the keys are vid, pid, serial, product and path, such as "
         "vid=0403,pid=6001"},
        {"A50285BI",
         "A50285BI is not KEY=VALUE; the keys are vid, pid, serial, product and path, such as vid=0403,pid=6001"},
        {"VID=0403", "unknown key VID; the keys are vid, pid, serial, product and path"},
        {"vendor=FTDI", "unknown key vendor; the keys are vid, pid, serial, product and path"},
        {"=0403", "unknown key ''; the keys are vid, pid, serial, product and path"},
        {"vid=", "vid has no value"},
        {"vid=0403,vid=1a86", "vid is given twice"},
        {"path=", "path has no value"},
        {"vid=FTDI", "vid=FTDI is not a USB id; give 1 to 4 hex digits, such as vid=0403"},
        {"pid=60010", "pid=60010 is not a USB id; give 1 to 4 hex digits, such as pid=6001"},
        {"pid=0x", "pid=0x is not a USB id; give 1 to 4 hex digits, such as pid=6001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        // Only the reason is of interest, so the returned filter is dropped.
        ParsePortFilter(c.text, why);
        EXPECT_EQ(why, c.why);
    }
}

TEST(PortDiagnosis, AccessNamesTheNodesGroupAndWhetherThisUserHasIt)
{
    TempDir dir;
    struct Case {
        std::string name;
        gid_t gid;
        bool member;
    };
    // The process's own group can be tested by any user. The second case needs root and is added
    // only where the group dialout exists and is not the process's own.
    std::vector<Case> cases = {{"own group", getegid(), true}};
    if (geteuid() == 0) {
        // Root may give a file to a group it is not in.
        if (const group* g = getgrnam("dialout"); g && g->gr_gid != getegid())
            cases.push_back({"foreign group", g->gr_gid, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / c.name;
        WriteFile(file, {});
        // An owner of -1 leaves the owner as it is and changes the group alone.
        ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), c.gid), 0);
        // Sets the mode outright, because the one a new file gets depends on the umask.
        ASSERT_EQ(chmod(file.c_str(), 0660), 0);

        const DeviceAccess a = AccessOf(file);
        ASSERT_TRUE(a.known);
        EXPECT_EQ(a.group, getgrgid(c.gid)->gr_name);
        // The mode also carries the file type; the mask leaves the permission bits, which are what
        // chmod set.
        EXPECT_EQ(a.mode & 07777u, 0660u);
        // Group 0 does not count even though 0660 lets it in: joining root's group is not
        // something to advise. This keeps the check right when root runs the test with group 0.
        EXPECT_EQ(a.groupMayOpen, c.gid != 0);
        EXPECT_EQ(a.inGroupNow, c.member);
    }
    // A node that cannot be examined is marked as not known, so its other fields must not be
    // relied on.
    EXPECT_FALSE(AccessOf(dir / "missing").known);
}

// The boards of a tray whose ports all refuse this user are diagnosed at
// once, each on its own thread: each must name its own node's group.
TEST(PortDiagnosis, DiagnosesAtOnceEachNameTheirOwnNodesGroup)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to a group it is not in";
    std::optional<gid_t> other;
    setgrent();
    // getgrent may reuse its storage on the next call, so the number is copied out and the pointer
    // is not kept. Any group but 0 will do.
    while (const group* g = getgrent()) {
        if (g->gr_gid != 0) {
            other = g->gr_gid;
            break;
        }
    }
    endgrent();
    if (!other) GTEST_SKIP() << "no group but root's";

    TempDir dir;
    const std::string files[] = {dir / "root's", dir / "other's"};
    const gid_t groups[] = {0, *other};
    std::string alone[2];
    for (int k = 0; k < 2; ++k) {
        WriteFile(files[k], {});
        ASSERT_EQ(chown(files[k].c_str(), static_cast<uid_t>(-1), groups[k]), 0);
        // Asked one after the other, with the flag down, these answers are what the threads must
        // reproduce.
        alone[k] = AccessOf(files[k]).group;
    }
    // If the two names were equal, a mix-up between the threads would go unnoticed and the test
    // would prove nothing.
    ASSERT_NE(alone[0], alone[1]);

    std::string together[2];
    // The count goes to zero before the flag goes up, and both before the threads start. A count
    // left at 2 would let the calls through without waiting.
    sharedBufferCalls = 0;
    widenSharedBuffer = true;
    // The threads write to separate elements, and the results are read after both joins, so the
    // array needs no lock.
    std::thread first([&] { together[0] = AccessOf(files[0]).group; });
    std::thread second([&] { together[1] = AccessOf(files[1]).group; });
    first.join();
    second.join();
    // Lowered after the joins, so that both look-ups run with the window open and later calls in
    // this process pass straight through.
    widenSharedBuffer = false;
    // Had both read the shared buffer, they would hold the same name, and one of these two checks
    // would fail.
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
}

TEST(PortDiagnosis, FindsTheProcessHoldingAPortByAnyOfItsNames)
{
    Pty pty;
    TempDir dir;
    const std::string link = dir / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink(pty.SlavePath(), link);

    EXPECT_TRUE(ProcessesHolding(pty.SlavePath()).empty());  // the master end does not count
    SerialLink holder;
    // Opened through the link while the next check asks by the node itself, so the match has to be
    // made on what the names lead to, not on their text.
    ASSERT_TRUE(holder.OpenPort(link, 19200));
    // The holder is this very process, so its own pid and command name are the expected answer.
    const std::vector<ProcessInfo> me{{static_cast<int>(getpid()), OwnCommandName()}};
    EXPECT_EQ(ProcessesHolding(pty.SlavePath()), me);
    EXPECT_EQ(ProcessesHolding(link), me);
    holder.ClosePort();
    // The link still exists, so the empty answer comes from closing the port. A path that does not
    // exist gives an empty list too, not an error.
    EXPECT_TRUE(ProcessesHolding(link).empty());
    EXPECT_TRUE(ProcessesHolding(dir / "missing").empty());
}

TEST(PortDiscovery, DriverComesFromSysfsPastTheSerialCoresOwnDevices)
{
    // A copy of /sys/class/tty's shape: a USB adapter, an ACM device, and a
    // UART behind the serial core's "port" and "ctrl" devices.
    TempDir sys;
    const fs::path root = sys.Path();
    // Makes a device directory with a "driver" link to a directory named after the driver; the
    // name at the end of that link is what the look-up reports.
    auto device = [&](const std::string& path, const std::string& driver) {
        fs::create_directories(root / "devices" / path);
        fs::create_directories(root / "drivers" / driver);
        fs::create_symlink(root / "drivers" / driver, root / "devices" / path / "driver");
    };
    device("usb1/1-1/ttyUSB0", "ftdi_sio");
    device("usb1/1-2/1-2:1.0", "cdc_acm");
    device("pnp0/00:00", "serial");
    // The UART's node lies two levels below the device with the real driver. The look-up must
    // climb from "port" past "ctrl" to "serial", since stopping at the first driver found would
    // report "port".
    device("pnp0/00:00/00:00:0", "ctrl");
    device("pnp0/00:00/00:00:0/00:00:0.0", "port");
    fs::create_directories(root / "tty" / "ttyUSB0");
    fs::create_directories(root / "tty" / "ttyACM0");
    fs::create_directories(root / "tty" / "ttyS0");
    fs::create_directories(root / "tty" / "tty1");
    fs::create_symlink(root / "devices/usb1/1-1/ttyUSB0", root / "tty/ttyUSB0/device");
    fs::create_symlink("../../devices/usb1/1-2/1-2:1.0", root / "tty/ttyACM0/device");  // relative, as sysfs has them
    fs::create_symlink(root / "devices/pnp0/00:00/00:00:0/00:00:0.0", root / "tty/ttyS0/device");

    // Handed to DriverOf as the directory to look in, so the answers come from this copy and not
    // from the machine's own ports.
    const std::string tty = (root / "tty").string();
    EXPECT_EQ(DriverOf("/dev/ttyUSB0", tty), "ftdi_sio");
    EXPECT_EQ(DriverOf("/dev/ttyACM0", tty), "cdc_acm");
    EXPECT_EQ(DriverOf("/dev/ttyS0", tty), "serial");
    EXPECT_EQ(DriverOf("/dev/tty1", tty), "");  // a virtual console has no device
    // A port with no entry gives an empty string, the same as one without a device, so callers
    // cannot tell the two apart.
    EXPECT_EQ(DriverOf("/dev/ttyUSB9", tty), "");
}

// Only FTDI's driver has the timer beside its port's device; by-id names
// lead to the same node.
TEST(PortDiscovery, LatencyTimerComesFromSysfsBesideThePortsDevice)
{
    TempDir sys, dev;
    const fs::path root = sys.Path();
    fs::create_directories(root / "devices/usb1/1-1/ttyUSB0");
    fs::create_directories(root / "devices/usb1/1-2/1-2:1.0");
    // The file holds text with a newline at its end, as sysfs attributes do, and the reader must
    // still get the number 16 from it.
    WriteFile(root / "devices/usb1/1-1/ttyUSB0/latency_timer", {'1', '6', '\n'});
    fs::create_directories(root / "tty/ttyUSB0");
    fs::create_directories(root / "tty/ttyACM0");
    fs::create_symlink(root / "devices/usb1/1-1/ttyUSB0", root / "tty/ttyUSB0/device");
    fs::create_symlink(root / "devices/usb1/1-2/1-2:1.0", root / "tty/ttyACM0/device");
    WriteFile(dev / "ttyUSB0", {});
    fs::create_symlink(dev / "ttyUSB0", dev / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

    const std::string tty = (root / "tty").string();
    EXPECT_EQ(LatencyTimerOf("/dev/ttyUSB0", tty), 16u);
    // The look-up must follow the link first: the entry under tty is called ttyUSB0, and nothing
    // there bears the by-id name.
    EXPECT_EQ(LatencyTimerOf(dev / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", tty), 16u);
    // No timer file means no value, which is not the same as a timer of 0 ms.
    EXPECT_EQ(LatencyTimerOf("/dev/ttyACM0", tty), std::nullopt);
    EXPECT_EQ(LatencyTimerOf("/dev/ttyUSB9", tty), std::nullopt);
}

// One line before a run whose adapter holds each reply for more than 2 ms:
// what it costs, and how to set it to 1 ms.
// The fix is Quillmar's udev rule where it is installed but did not apply.
TEST(PortReport, LatencyNoteOnlyAbove2Ms)
{
    TempDir root;
    // The cost is the timer times the replies: 16 ms x 6150 = 98400 ms, about 98 s. The directory
    // given as the root is still empty, so no udev rule is found and the advice is the manual
    // command.
    EXPECT_EQ(LatencyNote("/dev/ttyUSB0", 16, 6150, root.Path().string()),
              "/dev/ttyUSB0: the adapter holds each reply for its 16 ms latency timer, about 98 s of this run (6150 "
              "replies); set it to 1 ms: echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer, or for "
              "good with Quillmar's udev rules (see the README)");
    fs::create_directories(root / "usr/lib/udev/rules.d");
    // The rule file holds nothing but a comment sign, so it is the file's presence that changes
    // the advice from setting the timer by hand to applying the rule.
    WriteFile(root / "usr/lib/udev/rules.d/60-quillmar.rules", {'#', '\n'});
    EXPECT_EQ(LatencyNote("/dev/ttyUSB0", 16, 6150, root.Path().string()),
              "/dev/ttyUSB0: the adapter holds each reply for its 16 ms latency timer, about 98 s of this run (6150 "
              "replies); set it to 1 ms: sudo udevadm trigger --action=add --subsystem-match=usb-serial applies "
              "Quillmar's udev rule, which does so for every FTDI adapter plugged in");
    // Exactly 2 ms is still quiet; the note begins above it. An empty string means there is
    // nothing to print.
    EXPECT_EQ(LatencyNote("/dev/ttyUSB0", 2, 6150), "");
    EXPECT_EQ(LatencyNote("/dev/ttyUSB0", 1, 6150), "");
}

TEST(PortsCommandLine, ListPortsPrintsATableOfWhatIsPresent)
{
    ProcessResult table = Cli({"--list-ports"});
    ASSERT_EQ(table.status, 0) << table.err;
    ProcessResult plain = Cli({"--list-ports", "--plain"});
    ASSERT_EQ(plain.status, 0) << plain.err;

    // This machine may have no serial hardware: the shape holds either way.
    const auto rows = Lines(table.out);
    // The rows are indexed from here on, so an empty output must end the test.
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> names;
    if (rows.front() == "No serial ports found.") {
        EXPECT_EQ(rows.size(), 1u);
    } else {
        EXPECT_EQ(rows.front().substr(0, 6), "PORT  ");
        const std::size_t vidColumn = rows.front().find("VID:PID");
        for (std::size_t k = 1; k < rows.size(); ++k) {
            SCOPED_TRACE(rows[k]);
            // rfind with position 0 asks whether the row begins with "  also ", which marks a
            // stable name of the port above. Those 7 characters are cut off to get the name; in
            // other rows it ends at the first space.
            const bool stableName = rows[k].rfind("  also ", 0) == 0;
            const std::string name = stableName ? rows[k].substr(7) : rows[k].substr(0, rows[k].find(' '));
            EXPECT_TRUE(fs::exists(name));
            if (!stableName) {
                // A port without a USB id has a dash in this place, so a space here means the row
                // has slipped out of its column.
                EXPECT_NE(rows[k][vidColumn], ' ');  // cells line up with their headings
            }
            names.push_back(name);
            // --plain adds the COM name of a native port after its path.
            if (!stableName && !ComNameFor(name).empty()) names.push_back(ComNameFor(name));
        }
    }
    // Ties the two outputs together. The names gathered from the table, with the COM name put in
    // after its path, must be the plain list line for line.
    EXPECT_EQ(Lines(plain.out), names);

    // The same ports as JSON, the library's list too: a name, its COM
    // name where it has one, and its stable names, in the table's order.
    ProcessResult json = Cli({"--list-ports", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Throws on text that is not JSON, which GoogleTest reports as a failure of this test.
    const nlohmann::json listed = nlohmann::json::parse(json.out);
    ASSERT_TRUE(listed.is_array());
    std::vector<std::string> jsonNames;
    for (const nlohmann::json& port : listed) {
        jsonNames.push_back(port["name"]);
        // Null when the port has no COM name. Going through path, COM name and stable names in
        // that order makes this list comparable with the one from the table.
        if (port["com_name"].is_string()) jsonNames.push_back(port["com_name"]);
        for (const nlohmann::json& name : port["stable_names"]) jsonNames.push_back(name);
        // These are numbers in the JSON, or null when unknown, and not the hexadecimal text of the
        // table.
        for (const char* key : {"vid", "pid", "latency_timer_ms"})
            EXPECT_TRUE(port[key].is_null() || port[key].is_number_unsigned()) << port.dump();
    }
    EXPECT_EQ(jsonNames, names);
    // The two formats exclude each other, and asking for both is a usage error with status 2, as
    // is --plain on its own below.
    EXPECT_EQ(Cli({"--list-ports", "--json", "--plain"}).status, 2);

    ProcessResult misuse = Cli({"--plain"});
    EXPECT_EQ(misuse.status, 2);
    EXPECT_EQ(misuse.err, "quillmar-cli: --plain requires --list-ports\nRun with --help for more information.\n");
}

TEST(PortsCommandLine, AStableNameWorksAsThePortName)
{
    TempDir dir;
    const std::string link = dir / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    // The simulator makes the link itself, and it has to stay alive until the command has
    // finished.
    SimDevice sim({"--link", link, "--erase-ms", "1"});
    WriteFile(dir / "f.bin", PatternImage(40));
    ProcessResult r = Cli({"--port", link, "--baud", "115200", "--flash", dir / "f.bin", "--verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The summary is the whole of standard output; the comparison would show any other line
    // printed there.
    EXPECT_EQ(r.out, "flash: 40 bytes written and verified\n");
}

TEST(PortsCommandLine, ABusyPortNamesTheProgramHoldingIt)
{
    // The holder takes the lock a run takes.
    {
        Pty pty;
        SerialLink holder;
        // The lock belongs to this process and the command runs as a child, so the message below
        // must name this test's command and pid. The holder stays in scope until the child has
        // ended.
        ASSERT_TRUE(holder.OpenPort(pty.SlavePath(), 19200));
        TempDir dir;
        WriteFile(dir / "f.bin", PatternImage(40));
        ProcessResult r = Cli({"--port", pty.SlavePath(), "--flash", dir / "f.bin"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "quillmar-cli: Com port error!\n"
                         "quillmar-cli: " + pty.SlavePath() + " is busy: " + OwnCommandName() + " (pid "
                         + std::to_string(getpid()) + ") has it open\n"
                         "quillmar-cli: close it (a serial console left open?) and try again\n"
                         "quillmar-cli: run `quillmar-cli doctor --port " + pty.SlavePath() + "` for more\n");
    }
    {
        // A pseudo-terminal's other programs are let be: a device stand-in
        // legitimately keeps its own end open.
        Pty pty;
        // Keeps the other program running to the end of the block, so that the port is still open
        // elsewhere when OpenPort is called.
        const auto sleeper = HoldOpen(pty.SlavePath());
        SerialLink link;
        // Compare the block above: a port that is merely open in another program can be opened,
        // while one opened through SerialLink is refused.
        EXPECT_TRUE(link.OpenPort(pty.SlavePath(), 19200));
    }
    {
        // A pty keeps its exclusive flag after the program that set it has
        // ended (killed, or crashed): nobody holds it, and the words say so.
        Pty pty;
        // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_CLOEXEC
        // keeps the descriptor from passing to a program started later, which would then count as
        // a holder.
        const int ended = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(ended, 0);
        // The flag makes later opens fail with EBUSY, but Linux exempts callers with
        // CAP_SYS_ADMIN. The test expects the port to be reported busy under root too, so a
        // successful open alone cannot be taken to mean it is free.
        ASSERT_EQ(ioctl(ended, TIOCEXCL), 0);
        close(ended);
        TempDir dir;
        WriteFile(dir / "f.bin", PatternImage(40));
        ProcessResult r = Cli({"--port", pty.SlavePath(), "--flash", dir / "f.bin"});
        EXPECT_EQ(r.status, 3);
        // Others' open files are hidden from anyone but root.
        const std::string busy = geteuid() == 0
            ? " is busy, though no program has it open: one that ended (killed, or crashed)"
              " left its exclusive flag set\n"
            : " is busy: another user's program has it open, or one that ended left its"
              " exclusive flag set\n"
              "quillmar-cli: other users' programs cannot be seen from here: sudo fuser -v "
                + pty.SlavePath() + " names them\n";
        EXPECT_EQ(r.err, "quillmar-cli: Com port error!\n"
                         "quillmar-cli: " + pty.SlavePath() + busy +
                         "quillmar-cli: a pseudo-terminal keeps that flag until the program at its other end clears"
                         " it or is restarted\n"
                         "quillmar-cli: run `quillmar-cli doctor --port " + pty.SlavePath() + "` for more\n");
    }
}

TEST(PortsCommandLine, AMissingPortListsThePortsThatExist)
{
    TempDir dir;
    const std::string unplugged = dir / "usb-1a86_USB_Serial-if00-port0";
    // The target is not created, so this is the stable name of an adapter that is gone.
    fs::create_symlink(dir / "ttyUSB9", unplugged);
    // The rows depend on this machine's hardware; the table's own test has them.
    const std::string listing = ListSerialPorts().empty()
        ? "quillmar-cli: no serial ports are present: is the adapter plugged in?"
        : "quillmar-cli: ports present:";

    // Both rows end in status 3 with the same heading, but the second line differs: a name that
    // does not exist, and a link whose target does not.
    const struct {
        std::string port, said;
    } cases[] = {
        {dir / "ttyUSB7", "no such port: " + dir / "ttyUSB7"},
        {unplugged, "no such port: " + unplugged + " leads nowhere (adapter unplugged?)"},
    };
    WriteFile(dir / "f.bin", PatternImage(40));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        ProcessResult r = Cli({"--port", c.port, "--flash", dir / "f.bin"});
        EXPECT_EQ(r.status, 3);
        const auto lines = Lines(r.err);
        // Three lines are read by index below. More may follow, one or more for each port present
        // on this machine, and they are left unchecked.
        ASSERT_GE(lines.size(), 3u) << r.err;
        EXPECT_EQ(lines[0], "quillmar-cli: Com port error!");
        EXPECT_EQ(lines[1], "quillmar-cli: " + c.said);
        EXPECT_EQ(lines[2], listing);
    }
}

TEST(PortsCommandLine, APermissionDeniedNamesTheGroupAndTheCommandThatAddsTheUser)
{
    const group* dialout = getgrnam("dialout");
    // Needs a way to run the command as another user, and says why when there is none. Root itself
    // would not do, as permission bits do not stop it.
    if (const std::string why = WhyNotUnprivileged(); !why.empty()) GTEST_SKIP() << why;
    if (!dialout) GTEST_SKIP() << "needs group dialout";
    TempDir dir;
    WriteFile(dir / "f.bin", PatternImage(40));

    Pty pty;
    // With root as owner, dialout as group and mode 0660, a user who is neither falls under the
    // last three bits, which grant nothing, so the open is denied.
    ASSERT_EQ(chown(pty.SlavePath().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0660), 0);
    ProcessResult r = RunAsNobody(dir, QUILLMAR_CLI_PATH, {"--port", pty.SlavePath(), "--flash", dir / "f.bin"});
    EXPECT_EQ(r.status, 3);
    // The name typed is the node itself, so no second path stands in parentheses. Unlike the busy
    // port's, this message ends without pointing to the doctor command.
    EXPECT_EQ(r.err, "quillmar-cli: Com port error!\n"
                     "quillmar-cli: permission denied on " + pty.SlavePath() + ": it belongs to group dialout "
                     "(crw-rw---- root dialout)\n"
                     "quillmar-cli: add yourself to that group, then log out and in again:\n"
                     "quillmar-cli:   sudo usermod -aG dialout $USER\n");
}
