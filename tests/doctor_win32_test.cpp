// SPDX-License-Identifier: MIT
// The Windows doctor under wine: devices as SetupAPI describes them, each with a key standing in for its registry key.
#include "ports/DoctorWin32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <memory>

using namespace quillmar;
using namespace quillmar::doctor;

namespace {

// A key of this test's own for one device's hardware key, removed at the end.
class StandInKey {
public:
    // Each name gets a subkey of its own, "COM3" for one becoming
    // Software\QuillmarTest\Doctor\COM3, so ports with different names never see each other's
    // values.
    explicit StandInKey(const std::string& name) : path_("Software\\QuillmarTest\\Doctor\\" + name)
    {
        // Missing parent keys are created on the way, so a test needs no setting up. The one
        // handle serves both the writes by Set and the reads made through a device's deviceKey.
        RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    }
    // The handle is closed before the delete, as Windows keeps a deleted key around until its last
    // handle is closed. A WindowsDevice holds a plain copy of this handle, which is dead from here
    // on, so the key must outlive every use of the device.
    ~StandInKey()
    {
        RegCloseKey(key);
        // Deletes by path, not by handle, and takes the values and any subkeys along; the parent
        // keys stay.
        RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    }
    void Set(const char* name, const std::string& text)
    {
        // The size of a REG_SZ value counts its closing zero, hence the + 1: "COM3" is stored as 5
        // bytes.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    // The type of the second argument picks the registry type: text goes in as REG_SZ, a DWORD as
    // the four raw bytes of a REG_DWORD.
    void Set(const char* name, DWORD value)
    {
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    // Owned by this object and lent to the device that carries it; nobody else may close it.
    HKEY key = nullptr;

private:
    // Kept for the destructor, which needs the path again once the handle is closed.
    std::string path_;
};

// What SetupAPI would list, and what an open of each port would meet.
class StandInDevices final : public WindowsDevices {
public:
    // A port in the class Ports, its hardware key holding PortName (and
    // FTDI's LatencyTimer, when given).
    WindowsDevice& Port(const std::string& com, WindowsDevice device, std::optional<DWORD> latencyMs = std::nullopt)
    {
        // Held by pointer, so that a growing vector moves pointers and not keys: a copied
        // StandInKey would close the same handle twice and delete the key while its device still
        // uses it.
        keys_.push_back(std::make_unique<StandInKey>(com));
        keys_.back()->Set("PortName", com);
        // Without a latency the value is absent, not zero; the ports laid without one get no
        // latency line in the expected output.
        if (latencyMs) keys_.back()->Set("LatencyTimer", *latencyMs);
        // The device came by value, so marking it as a port and giving it the key leaves the
        // caller's own untouched.
        device.isPort = true;
        device.deviceKey = keys_.back()->key;
        devices_.push_back(device);
        // The reference holds only until the next Port or Other, either of which may move the
        // vector's contents.
        return devices_.back();
    }
    // Takes the device as it stands, without a registry key: for an adapter that never became a
    // port, or a port known by its portName alone.
    void Other(WindowsDevice device) { devices_.push_back(device); }
    // The list is a copy, but its key handles are still those of keys_, so this object must
    // outlive what is done with it.
    std::vector<WindowsDevice> Devices() override { return devices_; }
    OpenFailure Open(const std::string& port) override
    {
        // Noted before the refusal is looked up, so a port that turns out busy counts as tried
        // too.
        opened.push_back(port);
        const auto it = refusals.find(port);
        return it == refusals.end() ? OpenFailure::None : it->second;
    }

    // Looked up by the exact name given to Open: "COM12" matches, "\\.\COM12" or "com12" would
    // not. A port without an entry opens.
    std::map<std::string, OpenFailure> refusals;
    std::vector<std::string> opened;

private:
    std::vector<std::unique_ptr<StandInKey>> keys_;
    std::vector<WindowsDevice> devices_;
};

// The default version is one the doctor has nothing against. The description says COM3 whatever
// port the device is laid on, so a test with another port shows that the port's name comes from
// PortName and not from this text.
WindowsDevice Ftdi(const std::string& version = "2.12.36.4")
{
    return {.instanceId = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
            .hardwareId = "FTDIBUS\\COMPORT&VID_0403&PID_6001",
            .description = "USB Serial Port (COM3)",
            .service = "FTSER2K",
            .driverVersion = version};
}

// Code 28 means that no driver is installed, so service and version are empty then. With any other
// code the driver is named, as with 10, where it is present but cannot start the device.
WindowsDevice Ch340(unsigned problem = 0)
{
    return {.instanceId = "USB\\VID_1A86&PID_7523\\5&1A2B3C&0&2",
            .hardwareId = "USB\\VID_1A86&PID_7523&REV_0264",
            .description = "USB-SERIAL CH340 (COM12)",
            .service = problem == 28 ? "" : "CH341SER_A64",
            .driverVersion = problem == 28 ? "" : "3.8.2023.2",
            .problemCode = problem};
}

// The driver version stays the same for every code, so the cases with 10 and 0 differ in nothing
// but whether the driver refused the chip.
WindowsDevice Prolific(unsigned problem)
{
    return {.instanceId = "USB\\VID_067B&PID_2303\\6&2C1D3E4F&0&1",
            .hardwareId = "USB\\VID_067B&PID_2303&REV_0300",
            .description = "Prolific USB-to-Serial Comm Port (COM5)",
            .service = "Ser2pl64",
            .driverVersion = "3.8.39.0",
            .problemCode = problem};
}

// Flattens a check to "status id port: message", with the fix on a second line, so that one string
// comparison covers every field. The port and the fix are left out when the check has none: "ok
// no-port: 1 serial port: COM5".
std::string Shown(const Check& c)
{
    std::string text = std::string(StatusName(c.status)) + " " + c.id + (c.port ? " " + *c.port : "") + ": "
        + c.message;
    if (!c.fix.empty()) text += "\n  fix: " + c.fix;
    return text;
}

// Keeps the order and the number of the checks, so comparing the result also catches a line too
// many or in the wrong place.
std::vector<std::string> Shown(const std::vector<Check>& checks)
{
    std::vector<std::string> lines;
    for (const Check& c : checks) lines.push_back(Shown(c));
    return lines;
}

}  // namespace

TEST(DoctorWin32, EachPortWithItsDriverAndVersionTheLatencyTimerAndAHeldPort)
{
    StandInDevices devices;
    // The expected wait follows from this 16: 6144 bytes, each held for 16 ms, make 98.304 s,
    // shown as "about 98 s".
    devices.Port("COM3", Ftdi(), 16);
    devices.Port("COM12", Ch340());
    devices.refusals["COM12"] = OpenFailure::Busy;
    Request request;
    // Spells \\.\COM12, the device form of the name. The checks on that port repeat it as asked
    // for, while COM3, which was not asked for, is still examined under its own name.
    request.port = "\\\\.\\COM12";
    request.open = true;
    const std::vector<Check> checks = ExamineWindows(request, devices);
    EXPECT_EQ(
        Shown(checks),
        (std::vector<std::string>{
            "ok no-port: 2 serial ports: COM3, COM12",
            "ok driver COM3: USB Serial Port (COM3), driver FTSER2K 2.12.36.4",
            "warn latency COM3: the adapter holds each reply for its 16 ms latency timer: writing 6144 bytes of "
            "flash waits about 98 s for it\n  fix: set it to 1 ms or 2 ms in the Device Manager, as an administrator: "
            "Ports (COM & LPT), the port's Properties, Port Settings, Advanced, Latency Timer (msec)",
            "ok driver \\\\.\\COM12: USB-SERIAL CH340 (COM12), driver CH341SER_A64 3.8.2023.2",
            "fail port-holder \\\\.\\COM12: another program has it open (access denied)\n  fix: close it: a "
            "terminal program, a serial monitor (an IDE's), or another Quillmar",
        }));
    // Opened by the name a user types, which Quillmar makes \\.\COM12.
    EXPECT_EQ(devices.opened, std::vector<std::string>{"COM12"});
    // One failed check is enough for status 1, whatever the others say.
    EXPECT_EQ(ExitStatus(checks), 1);
}

// Problem codes, counterfeit ids and the driver versions known to do harm.
TEST(DoctorWin32, ProblemCodesFakesAndKnownBadDrivers)
{
    struct Case {
        const char* name;
        std::function<void(StandInDevices&)> lay;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"nothing plugged in",
         [](StandInDevices&) {},
         {"fail no-port: no serial port is present\n  fix: in this order: a USB cable without data lines (one that "
          "only charges) shows no port: try one known to carry data; the board or adapter has no power; the "
          "adapter's driver is missing (Device Manager, Other devices, lists an adapter without one)"}},
        {"a CH340 without its driver (code 28)",
         [](StandInDevices& d) { d.Other(Ch340(28)); },
         {"fail no-port: no serial port is present\n  fix: in this order: a USB cable without data lines (one that "
          "only charges) shows no port: try one known to carry data; the board or adapter has no power; the "
          "adapter's driver is missing (Device Manager, Other devices, lists an adapter without one)",
          "fail driver: USB-SERIAL CH340 (COM12): no driver is installed for it (code 28)\n  fix: install WCH's "
          "CH341SER driver (wch-ic.com, Downloads, CH341SER.EXE), or let Windows look for one: Device Manager, "
          "Other devices, the device, Update driver, Search automatically for drivers"}},
        {"a port whose driver cannot start it (code 10)",
         [](StandInDevices& d) { d.Port("COM12", Ch340(10)); },
         {"ok no-port: 1 serial port: COM12",
          "fail driver COM12: USB-SERIAL CH340 (COM12): its driver CH341SER_A64 3.8.2023.2 cannot start it (code "
          "10)\n  fix: plug it in again; if it stays so: Device Manager, the device, Uninstall device, plug it in "
          "again, and install WCH's CH341SER driver (wch-ic.com, Downloads, CH341SER.EXE)"}},
        {"a PL2303HXA refused by Prolific's driver (code 10)",
         [](StandInDevices& d) { d.Port("COM5", Prolific(10)); },
         {"ok no-port: 1 serial port: COM5",
          "fail driver COM5: Prolific USB-to-Serial Comm Port (COM5): driver Ser2pl64 3.8.39.0 refuses PL2303HXA and "
          "PL2303XA chips, discontinued and much copied\n  fix: replace the adapter (a PL2303GC, or another maker's "
          "chip); Prolific's drivers older than 3.3 still take these chips"}},
        {"a port only the registry's map of ports names",
         [](StandInDevices& d) { d.Other({.description = "\\Device\\Serial0", .isPort = true, .portName = "COM1"}); },
         {"ok no-port: 1 serial port: COM1"}},
        {"the same driver, working",
         [](StandInDevices& d) { d.Port("COM5", Prolific(0)); },
         {"ok no-port: 1 serial port: COM5",
          "ok driver COM5: Prolific USB-to-Serial Comm Port (COM5), driver Ser2pl64 3.8.39.0"}},
        {"FTDI's driver that bricked counterfeits",
         [](StandInDevices& d) { d.Port("COM3", Ftdi("2.12.0.0"), 1); },
         {"ok no-port: 1 serial port: COM3",
          "warn driver COM3: USB Serial Port (COM3): driver FTSER2K 2.12.0.0 rewrites a counterfeit FT232R's product "
          "id to 0000, after which no driver takes the adapter\n  fix: update the driver: Device Manager, Ports "
          "(COM & LPT), the port, Update driver",
          "ok latency COM3: its latency timer is 1 ms"}},
        {"a counterfeit FTDI whose id was overwritten",
         [](StandInDevices& d) {
             // Starts from a sound adapter with a harmless driver version, so that the product id
             // 0000, set in both ids, is the one reason for the failure. The driver line stays
             // "ok", and the 16 ms timer still gets its warning.
             WindowsDevice fake = Ftdi();
             fake.instanceId = "FTDIBUS\\VID_0403+PID_0000+A9E9X73NA\\0000";
             fake.hardwareId = "FTDIBUS\\COMPORT&VID_0403&PID_0000";
             d.Port("COM4", fake, 16);
         },
         {"ok no-port: 1 serial port: COM4", "ok driver COM4: USB Serial Port (COM3), driver FTSER2K 2.12.36.4",
          "fail fake-adapter COM4: an FTDI adapter whose product id is 0000: a counterfeit FT232R, its id overwritten "
          "by FTDI's driver of 2014\n  fix: replace the adapter",
          "warn latency COM4: the adapter holds each reply for its 16 ms latency timer: writing 6144 bytes of flash "
          "waits about 98 s for it\n  fix: set it to 1 ms or 2 ms in the Device Manager, as an administrator: Ports "
          "(COM & LPT), the port's Properties, Port Settings, Advanced, Latency Timer (msec)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case: its keys are deleted at the end of the round, so a later case that
        // lays COM5 or COM3 again finds no values of the one before.
        StandInDevices devices;
        c.lay(devices);
        // The empty request names no port and asks for no opening, so these lines come from the
        // device list and the registry keys alone.
        EXPECT_EQ(Shown(ExamineWindows({}, devices)), c.said);
    }
}

TEST(DoctorWin32, APortAskedForThatIsNotThereAndOneThatOpens)
{
    StandInDevices devices;
    // A timer of 1 ms draws no warning, which leaves the two requests below to decide the outcome.
    devices.Port("COM3", Ftdi(), 1);
    Request missing;
    missing.port = "COM7";
    EXPECT_EQ(Shown(ExamineWindows(missing, devices)).front(),
              "fail no-port COM7: no such port\n  fix: give one of the ports present: COM3");
    Request open;
    // Lower case on purpose: the port is found as COM3 all the same, and the message repeats the
    // name as typed.
    open.port = "com3";
    open.open = true;
    const std::vector<Check> checks = ExamineWindows(open, devices);
    // The opening is reported last, after the driver and the latency. It succeeds because refusals
    // is empty.
    EXPECT_EQ(Shown(checks).back(),
              "ok open com3: it opened and was released again; opening resets most boards, as a run's start does");
    EXPECT_EQ(ExitStatus(checks), 0);
}

TEST(DoctorWin32, KnownBadDriverVersionsByTheirRanges)
{
    const struct {
        unsigned vendor;
        const char* version;
        unsigned problem;
        bool bad;
    } cases[] = {
        {0x0403, "2.10.0.0", 0, false}, {0x0403, "2.11.0.0", 0, true},   {0x0403, "2.12.0.0", 0, true},
        {0x0403, "2.12.6.0", 0, false}, {0x0403, "2.12.12.0", 0, true},  {0x0403, "2.12.36.4", 0, false},
        {0x067b, "3.2.0.0", 10, false}, {0x067b, "3.3.2.102", 10, true}, {0x067b, "3.8.39.0", 0, false},
        {0x1a86, "2.12.0.0", 0, false}, {0x0403, "", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KnownBadDriver(c.vendor, c.version, c.problem) != nullptr, c.bad) << c.version;
}

// The system's own source runs under wine, whatever devices it has.
TEST(DoctorWin32, TheSystemsDevicesCanBeLookedAt)
{
    // What is plugged in is unknown here, so the test can ask only for the no-port check, which
    // comes first whether ports are found or not.
    const std::vector<Check> checks = Examine({});
    // Has to stop the test, as front() on an empty vector is undefined.
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks.front().id, "no-port");
}
