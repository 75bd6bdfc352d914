// SPDX-License-Identifier: MIT
// What SetupAPI and the registry say of a port's device, for the port list and the doctor alike.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmar {

// The property as text, the first string of a list; empty where the device has none.
inline std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    char text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - 1, nullptr))
        return {};
    return text;
}

// The hexadecimal id after `key` in a hardware id:
// "USB\VID_0403&PID_6001&REV_0600" or "FTDIBUS\COMPORT&VID_0403&PID_6001".
inline std::optional<unsigned> IdAfter(const std::string& id, const char* key)
{
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t at = upper.find(key);
    if (at == std::string::npos) return std::nullopt;
    const char* start = upper.c_str() + at + std::char_traits<char>::length(key);
    char* end = nullptr;
    const unsigned long value = std::strtoul(start, &end, 16);
    if (end == start) return std::nullopt;
    return static_cast<unsigned>(value);
}

// The COM name a port's hardware key holds; empty without a key or a name.
inline std::string PortNameOf(HKEY key)
{
    char name[64] = {};
    DWORD size = sizeof name - 1, type = 0;
    const bool ok = key
        && RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS
        && type == REG_SZ;
    return ok ? name : std::string();
}

// The registry's map of serial ports, which every serial port driver
// enters its ports in, whatever the bus: {device, COM name} in its order.
inline std::vector<std::pair<std::string, std::string>> SerialCommMap()
{
    std::vector<std::pair<std::string, std::string>> ports;
    HKEY map = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map) != ERROR_SUCCESS)
        return ports;
    for (DWORD k = 0;; ++k) {
        char device[256] = {}, name[64] = {};
        DWORD deviceSize = sizeof device, nameSize = sizeof name - 1, type = 0;
        const LONG r =
            RegEnumValueA(map, k, device, &deviceSize, nullptr, &type, reinterpret_cast<BYTE*>(name), &nameSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ || name[0] == '\0') continue;
        ports.emplace_back(device, name);
    }
    RegCloseKey(map);
    return ports;
}

}  // namespace quillmar
