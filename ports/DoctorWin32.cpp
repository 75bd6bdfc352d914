// SPDX-License-Identifier: MIT
// Windows' checks: each COM port's driver and version, problem codes, FTDI's latency timer, a held port.
#include "DoctorWin32.h"
#include "DevicePropertyWin32.h"

#include "PortDiscovery.h"
#include "PortReport.h"
#include "serial/LatencyTimer.h"
#include "serial/SerialLink.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include <windows.h>
// Defines the property keys below here rather than declaring them.
#include <initguid.h>

#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

namespace quillmar::doctor {

namespace {

// Each entry with where it is told; versions as the device manager shows them.
constexpr std::array<BadDriver, 3> BadDrivers{{
    // FTDI's CDM 2.11.0 and 2.12.0 (26 August 2014, through Windows Update)
    // write product id 0000 into counterfeit FT232R chips. Microsoft took
    // both back: Hackaday, "FTDI Screws Up, Backs Down", 24 October 2014.
    {0x0403, "2.11.0", "2.12.1", 0,
     "rewrites a counterfeit FT232R's product id to 0000, after which no driver takes the adapter",
     "update the driver: Device Manager, Ports (COM & LPT), the port, Update driver"},
    // FTDI's CDM 2.12.12 (January 2016, through Windows Update) sends "NON
    // GENUINE DEVICE FOUND!" in place of a counterfeit chip's data: EEVblog
    // forum, "FTDI gate 2.0?", January 2016; golem.de, "FTDI-Treiber
    // manipuliert wieder bei Chip-Nachbauten", February 2016.
    {0x0403, "2.12.12", "2.12.13", 0, "sends \"NON GENUINE DEVICE FOUND!\" in place of a counterfeit chip's data",
     "update the driver: Device Manager, Ports (COM & LPT), the port, Update driver"},
    // Prolific's drivers from 3.3 on refuse the discontinued and much
    // copied PL2303HXA and PL2303XA with code 10: Prolific's release notes
    // ("PL2303HXA/XA EOL chip versions ... will NOT be supported"), quoted
    // by goughlui.com, 12 November 2017; "the block does not exist in
    // version 3.2 and earlier", ke4rg.blogspot.com, 22 April 2015.
    {0x067b, "3.3", "", 10, "refuses PL2303HXA and PL2303XA chips, discontinued and much copied",
     "replace the adapter (a PL2303GC, or another maker's chip); Prolific's drivers older than 3.3 still take these"
     " chips"},
}};

// Splits at dots into numbers, so that 2.12.12 gives 2, 12, 12 and compares by value, not as text.
// A part with no digits adds a 0 and ends the parse, since strtoul has not moved and the loop
// would otherwise never finish. An empty version gives no parts.
std::vector<unsigned long> VersionParts(const std::string& version)
{
    std::vector<unsigned long> parts;
    const char* at = version.c_str();
    while (*at) {
        char* end = nullptr;
        parts.push_back(std::strtoul(at, &end, 10));
        if (end == at) break;
        at = *end == '.' ? end + 1 : end;
    }
    return parts;
}

// Dotted versions part by part, missing parts 0: 2.12 == 2.12.0.0.
int CompareVersions(const std::string& a, const std::string& b)
{
    // By number, 2.12.12 is above 2.12.1 because the third parts are 12 and 1, and 2.9 is below
    // 2.12, which a text comparison would turn round.
    const auto x = VersionParts(a), y = VersionParts(b);
    for (std::size_t k = 0; k < std::max(x.size(), y.size()); ++k) {
        const unsigned long p = k < x.size() ? x[k] : 0, q = k < y.size() ? y[k] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

std::string Upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// COM12 as users type it: the device namespace's \\.\ is Quillmar's to add.
std::string Typed(const std::string& port)
{
    return port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
}

std::string DriverSource(unsigned vendorId)
{
    switch (vendorId) {
    case 0x0403: return "FTDI's VCP driver (ftdichip.com, Drivers, VCP Drivers)";
    case 0x1a86: return "WCH's CH341SER driver (wch-ic.com, Downloads, CH341SER.EXE)";
    case 0x10c4: return "Silicon Labs' CP210x driver (silabs.com, USB to UART Bridge VCP Drivers)";
    case 0x067b: return "Prolific's PL2303 driver (prolific.com.tw, PL2303 Windows Driver Download)";
    default: return "the maker's driver";
    }
}

// One device as the checks see it. device points into the list that Run holds, so Facts must not
// outlive that list. known is null for an adapter not in the table, and the ids are empty where
// the hardware id has none.
struct Facts {
    const WindowsDevice* device;
    std::optional<unsigned> vendorId, productId;
    const KnownAdapter* known;
    std::string port;  // COMn, ports only

    std::string Label() const
    {
        // The device's own description wins, then the known adapter's name, and the raw hardware
        // id when there is neither.
        return device->description.empty() ? (known ? known->name : device->hardwareId) : device->description;
    }
};

// Gathers checks in one pass: Run sorts devices into named ports and broken adapters, then Driver,
// PortChecks and Open add to checks_ in the order they are to be read. It holds references to the
// request and the source, so both must outlive it.
class Doctor {
public:
    Doctor(const Request& request, WindowsDevices& source) : request_(request), source_(source) {}

    std::vector<Check> Run()
    {
        const std::vector<WindowsDevice> devices = source_.Devices();
        std::vector<Facts> ports, others;
        for (const WindowsDevice& d : devices) {
            Facts f{&d, IdAfter(d.hardwareId, "VID_"), IdAfter(d.hardwareId, "PID_"), nullptr, {}};
            f.known = KnownAdapterOf(f.vendorId, f.productId);
            if (d.isPort) {
                // With a registry key the name is read from there; without one it is the name the
                // source gave. A port that ends up nameless is dropped, as nothing could be asked
                // or said about it by name.
                f.port = d.deviceKey ? PortNameOf(static_cast<HKEY>(d.deviceKey)) : d.portName;
                if (!f.port.empty()) ports.push_back(f);
            } else if (f.known && d.problemCode != 0) {
                others.push_back(f);
            }
        }
        std::sort(ports.begin(), ports.end(), [](const Facts& a, const Facts& b) {
            // Compares the number after the three letters of COM, so COM9 comes before COM10; as
            // text it would come after.
            const auto n = [](const std::string& p) { return std::strtoul(p.c_str() + 3, nullptr, 10); };
            return n(a.port) < n(b.port);
        });

        const std::optional<std::string> given = request_.port;
        const Facts* asked = nullptr;
        // Matches without regard to case or the device prefix, so com12 and \\.\COM12 both find
        // COM12. asked points into ports, which must not be sorted or grown from here on.
        for (const Facts& f : ports)
            if (given && Upper(Typed(*given)) == Upper(f.port)) asked = &f;
        NoPort(ports, given && !asked);
        for (const Facts& f : others) Driver(f, std::nullopt);
        // The port asked for is held back until the others are done, so its checks close the list
        // with the open result last. They carry the name as the user gave it, the others COMn.
        for (const Facts& f : ports) {
            if (&f == asked) continue;
            PortChecks(f, f.port);
        }
        if (asked) {
            PortChecks(*asked, *given);
            if (request_.open) Open(*given);
        }
        // A member is not moved on return by itself, hence std::move. It leaves checks_ emptied,
        // so Run is meant for one call per Doctor.
        return std::move(checks_);
    }

private:
    void Add(const char* id, Status status, const std::optional<std::string>& port, std::string message,
             std::string fix = {})
    {
        // A fix passed along with an Ok status is dropped, so a passing check never carries
        // advice.
        checks_.push_back({id, status, port, std::move(message), status == Status::Ok ? std::string() : fix});
    }

    void NoPort(const std::vector<Facts>& ports, bool givenMissing)
    {
        const std::string causes =
            "in this order: a USB cable without data lines (one that only charges) shows no port: try one known to"
            " carry data; the board or adapter has no power; the adapter's driver is missing (Device Manager,"
            " Other devices, lists an adapter without one)";
        std::vector<std::string> names;
        for (const Facts& f : ports) names.push_back(f.port);
        checks_.push_back(PortsPresent(givenMissing ? request_.port : std::nullopt, names, causes));
    }

    // Adds exactly one check for the device. The table of bad drivers is asked first, because its
    // entry explains a problem code better than the general cases: a Prolific 3.8 driver with code
    // 10 is told to replace the adapter, not to reinstall. port is empty for an adapter that has
    // no port.
    void Driver(const Facts& f, const std::optional<std::string>& port)
    {
        const WindowsDevice& d = *f.device;
        const std::string version = d.driverVersion.empty() ? std::string() : " " + d.driverVersion;
        const std::string driver = d.service.empty() ? "no driver" : "driver " + d.service + version;
        if (const BadDriver* bad = f.vendorId ? KnownBadDriver(*f.vendorId, d.driverVersion, d.problemCode) : nullptr) {
            // An entry tied to a problem code matches only when the device already fails with it,
            // so that is a failure. One without a code tells what the driver may do while the
            // device still works, so it warns.
            Add("driver", bad->onlyWithProblem ? Status::Fail : Status::Warn, port,
                f.Label() + ": " + driver + " " + bad->what, bad->fix);
            return;
        }
        switch (d.problemCode) {
        case 0: Add("driver", Status::Ok, port, f.Label() + ", " + driver); return;
        case 28:
            // Without a vendor id, 0 is passed, which falls to "the maker's driver".
            Add("driver", Status::Fail, port, f.Label() + ": no driver is installed for it (code 28)",
                "install " + DriverSource(f.vendorId.value_or(0))
                    + ", or let Windows look for one: Device Manager, Other devices, the device, Update driver,"
                      " Search automatically for drivers");
            return;
        case 10:
            Add("driver", Status::Fail, port, f.Label() + ": its " + driver + " cannot start it (code 10)",
                "plug it in again; if it stays so: Device Manager, the device, Uninstall device, plug it in again,"
                " and install "
                    + DriverSource(f.vendorId.value_or(0)));
            return;
        default:
            Add("driver", Status::Fail, port,
                f.Label() + ": the device manager reports problem code " + std::to_string(d.problemCode),
                "Device Manager, the device's Properties, General: the device status says why");
        }
    }

    void PortChecks(const Facts& f, const std::string& port)
    {
        // One the device manager does not list has nothing more to say.
        if (f.device->instanceId.empty()) return;
        Driver(f, port);
        // An empty optional equals no number, so a device without a product id is not mistaken for
        // one whose id is 0000.
        if (f.vendorId == 0x0403u && f.productId == 0x0000u) {
            Add("fake-adapter", Status::Fail, port,
                "an FTDI adapter whose product id is 0000: a counterfeit FT232R, its id overwritten by FTDI's driver"
                " of 2014",
                "replace the adapter");
        }
        // Empty when no latency timer is to be had for the device; then no check is added.
        const std::optional<unsigned> ms = FtdiLatencyTimer(f.device->instanceId, f.device->deviceKey);
        if (ms) checks_.push_back(Latency(port, *ms, port, request_.root));
    }

    // Windows tells who holds a port only to one that tries to open it.
    void Open(const std::string& port)
    {
        // The source gets the bare COMn name, while the checks keep the name as given. Access
        // denied becomes port-holder rather than open, since the cure lies with another program
        // and not with the device.
        switch (source_.Open(Typed(port))) {
        case OpenFailure::None:
            Add("open", Status::Ok, port,
                "it opened and was released again; opening resets most boards, as a run's start does");
            return;
        case OpenFailure::Busy:
            Add("port-holder", Status::Fail, port, "another program has it open (access denied)",
                "close it: a terminal program, a serial monitor (an IDE's), or another Quillmar");
            return;
        case OpenFailure::NotFound: Add("open", Status::Fail, port, "it is gone", "plug the adapter in again"); return;
        default:
            Add("open", Status::Fail, port, "it would not open",
                "Device Manager, Ports (COM & LPT), the port's Properties, General: the device status says why");
        }
    }

    const Request& request_;
    WindowsDevices& source_;
    std::vector<Check> checks_;
};

// Keeps ASCII and puts a question mark for each other UTF-16 unit, so a character outside the
// basic plane gives two.
std::string NarrowText(const wchar_t* text)
{
    std::string narrow;
    for (; *text; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

// SetupAPI's view: every device present, of which the ports and the
// known adapters with a problem are kept.
class SetupApiDevices final : public WindowsDevices {
public:
    // With no class or enumerator named, DIGCF_ALLCLASSES is needed to get devices of all classes;
    // DIGCF_PRESENT leaves out those once installed but now unplugged.
    SetupApiDevices() : set_(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT)) {}
    ~SetupApiDevices() override
    {
        // The keys handed out in deviceKey belong to this object and close here, so a
        // WindowsDevice's key is usable only while its source lives.
        for (HKEY key : keys_) RegCloseKey(key);
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    }

    // Joins two sources: the devices SetupAPI lists, then the serial map's names that none of them
    // has. An unusable device set returns an empty list without trying the map.
    std::vector<WindowsDevice> Devices() override
    {
        std::vector<WindowsDevice> devices;
        if (set_ == INVALID_HANDLE_VALUE) return devices;
        SP_DEVINFO_DATA info{};
        // SetupAPI rejects the structure unless its size is set before the first call.
        info.cbSize = sizeof info;
        for (DWORD k = 0; SetupDiEnumDeviceInfo(set_, k, &info); ++k) {
            WindowsDevice d;
            d.isPort = IsEqualGUID(info.ClassGuid, GUID_DEVCLASS_PORTS);
            d.hardwareId = DeviceProperty(set_, info, SPDRP_HARDWAREID);
            d.problemCode = Problem(info);
            const auto vendor = IdAfter(d.hardwareId, "VID_");
            // Done before the remaining properties are read, as most devices on a machine are
            // neither ports nor known adapters with a problem.
            if (!d.isPort && !(d.problemCode != 0 && KnownAdapterOf(vendor, IdAfter(d.hardwareId, "PID_")))) continue;
            char instance[256] = {};
            // The buffer starts zeroed and the call is told one byte less, so the text is
            // terminated. If the call fails the id stays empty, and PortChecks then says nothing
            // of the port.
            if (SetupDiGetDeviceInstanceIdA(set_, &info, instance, sizeof instance - 1, nullptr))
                d.instanceId = instance;
            d.description = DeviceProperty(set_, info, SPDRP_FRIENDLYNAME);
            if (d.description.empty()) d.description = DeviceProperty(set_, info, SPDRP_DEVICEDESC);
            d.service = DeviceProperty(set_, info, SPDRP_SERVICE);
            d.driverVersion = Text(info, DEVPKEY_Device_DriverVersion);
            if (d.isPort) {
                HKEY key = SetupDiOpenDevRegKey(set_, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
                if (key != INVALID_HANDLE_VALUE) {
                    // Kept in keys_ so that the destructor can close it; deviceKey is only a
                    // borrowed copy.
                    keys_.push_back(key);
                    d.deviceKey = key;
                }
            }
            devices.push_back(std::move(d));
        }
        // Every serial port driver enters its ports in this map, whatever
        // the bus; those no device of the class Ports has come as names.
        for (const auto& [device, name] : SerialCommMap()) {
            // Compares names without regard to case, so a port found through SetupAPI is not
            // listed twice. The entries added below have no instance id and no key.
            const bool listed = std::any_of(devices.begin(), devices.end(), [&](const WindowsDevice& d) {
                return d.isPort && _stricmp(PortNameOf(static_cast<HKEY>(d.deviceKey)).c_str(), name.c_str()) == 0;
            });
            if (listed) continue;
            WindowsDevice d;
            d.isPort = true;
            d.description = device;
            d.portName = name;
            devices.push_back(std::move(d));
        }
        return devices;
    }

    OpenFailure Open(const std::string& port) override
    {
        SerialLink link;
        // The reason for a failure is read from the same link that failed, before it goes out of
        // scope.
        if (!link.OpenPort(port, 19200)) return link.LastOpenFailure();
        link.ClosePort();
        return OpenFailure::None;
    }

private:
    unsigned Problem(SP_DEVINFO_DATA& info)
    {
        DEVPROPTYPE type = 0;
        ULONG problem = 0;
        // A failed read or another type gives 0, the same value as a device without a problem.
        if (!SetupDiGetDevicePropertyW(set_, &info, &DEVPKEY_Device_ProblemCode, &type,
                                       reinterpret_cast<BYTE*>(&problem), sizeof problem, nullptr, 0)
            || type != DEVPROP_TYPE_UINT32)
            return 0;
        return problem;
    }

    std::string Text(SP_DEVINFO_DATA& info, const DEVPROPKEY& key)
    {
        wchar_t text[128] = {};
        DEVPROPTYPE type = 0;
        // The size passed leaves out the last wide character, which stays zero and ends the text.
        // A value too long for it makes the call fail and gives an empty string.
        if (!SetupDiGetDevicePropertyW(set_, &info, &key, &type, reinterpret_cast<BYTE*>(text),
                                       sizeof text - sizeof(wchar_t), nullptr, 0)
            || type != DEVPROP_TYPE_STRING)
            return {};
        return NarrowText(text);
    }

    HDEVINFO set_;
    std::vector<HKEY> keys_;
};

}  // namespace

const BadDriver* KnownBadDriver(unsigned vendorId, const std::string& version, unsigned problemCode)
{
    if (version.empty()) return nullptr;
    for (const BadDriver& bad : BadDrivers) {
        if (bad.vendorId != vendorId || CompareVersions(version, bad.from) < 0) continue;
        // An empty below means no upper end, so later versions match too.
        if (*bad.below && CompareVersions(version, bad.below) >= 0) continue;
        // 0 in the entry means that any problem code will do, even none.
        if (bad.onlyWithProblem && bad.onlyWithProblem != problemCode) continue;
        return &bad;
    }
    return nullptr;
}

std::unique_ptr<WindowsDevices> SystemDevices()
{
    return std::make_unique<SetupApiDevices>();
}

// Takes the device source from outside, so the checks run the same on any WindowsDevices and not
// just on SetupAPI's.
std::vector<Check> ExamineWindows(const Request& request, WindowsDevices& devices)
{
    return Doctor(request, devices).Run();
}

std::vector<Check> Examine(const Request& request)
{
    // Held until the checks are done, because the registry keys they read through belong to it.
    const std::unique_ptr<WindowsDevices> devices = SystemDevices();
    return ExamineWindows(request, *devices);
}

// What the device manager knows of a port that is missing or failed.
bool SaysMoreThan(const PortDiagnosis& diagnosis)
{
    // For a busy port or other outcomes it answers false, as the driver and problem codes add
    // nothing there.
    return diagnosis.failure == OpenFailure::NotFound || diagnosis.failure == OpenFailure::Other;
}

}  // namespace quillmar::doctor
