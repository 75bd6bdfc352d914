// SPDX-License-Identifier: MIT
// A device's property as SetupAPI keeps it, for the port list and the doctor alike.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <string>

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

}  // namespace quillmar
