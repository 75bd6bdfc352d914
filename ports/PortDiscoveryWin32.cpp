// SPDX-License-Identifier: MIT
// Windows' port list: the SERIALCOMM registry map, described by the device manager.
#include "PortDiscovery.h"
#include "DevicePropertyWin32.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

namespace quillmar {

namespace {

// COM3 → 3, for sorting COM10 after COM9; anything else after them all.
unsigned long ComNumber(const std::string& name)
{
    if (name.size() > 3 && _strnicmp(name.c_str(), "COM", 3) == 0) return std::strtoul(name.c_str() + 3, nullptr, 10);
    return ~0ul;
}

// What the device manager says about each port: its friendly name, maker
// and, for USB adapters, the ids and the serial number.
void Describe(std::map<std::string, PortInfo>& ports)
{
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD k = 0; SetupDiEnumDeviceInfo(set, k, &device); ++k) {
        // The device's hardware key holds its port name and, for FTDI's
        // driver, the latency timer.
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        char instance[256] = {};
        if (!SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof instance - 1, nullptr)) instance[0] = '\0';
        const auto it = ports.find(PortNameOf(key));
        if (it != ports.end()) it->second.latencyTimerMs = FtdiLatencyTimer(instance, key);
        RegCloseKey(key);
        if (it == ports.end()) continue;
        PortInfo& port = it->second;
        if (std::string name = DeviceProperty(set, device, SPDRP_FRIENDLYNAME); !name.empty()) port.description = name;
        port.manufacturer = DeviceProperty(set, device, SPDRP_MFG);
        port.driver = DeviceProperty(set, device, SPDRP_SERVICE);
        const std::string hardware = DeviceProperty(set, device, SPDRP_HARDWAREID);
        port.vendorId = IdAfter(hardware, "VID_");
        port.productId = IdAfter(hardware, "PID_");
        if (port.vendorId && port.productId) {
            port.transport = PortInfo::Transport::Usb;
            port.product = DeviceProperty(set, device, SPDRP_DEVICEDESC);
            port.serialNumber = SerialNumberOfInstance(instance);
        } else if (hardware.find("BTHENUM") != std::string::npos) {
            port.transport = PortInfo::Transport::Bluetooth;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::optional<unsigned> FtdiLatencyTimer(const std::string& instanceId, void* deviceKey)
{
    if (_strnicmp(instanceId.c_str(), "FTDIBUS\\", 8) != 0) return std::nullopt;
    DWORD ms = 0, size = sizeof ms, type = 0;
    if (RegQueryValueExA(static_cast<HKEY>(deviceKey), "LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&ms),
                         &size)
            != ERROR_SUCCESS
        || type != REG_DWORD)
        return std::nullopt;
    return static_cast<unsigned>(ms);
}

std::vector<PortInfo> ListSerialPorts()
{
    std::map<std::string, PortInfo> ports;
    for (const auto& [device, name] : SerialCommMap()) {
        PortInfo port;
        port.path = name;
        port.description = device;  // e.g. \Device\Serial0, until a better name is found
        ports.emplace(port.path, port);
    }
    Describe(ports);

    std::vector<PortInfo> list;
    for (auto& entry : ports) list.push_back(std::move(entry.second));
    std::sort(list.begin(), list.end(), [](const PortInfo& a, const PortInfo& b) {
        const unsigned long na = ComNumber(a.path), nb = ComNumber(b.path);
        return na != nb ? na < nb : a.path < b.path;
    });
    return list;
}

}  // namespace quillmar
