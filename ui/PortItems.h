// SPDX-License-Identifier: MIT
// The window's port list: its items, and what each one's tip says of its port.
#pragma once

#include "ports/PortDiscovery.h"

#include <QString>

#include <vector>

namespace quillmar {

struct PortItem {
    QString text;  // what the run is given, so what opens the port
    QString toolTip;
};

// The port list: "COM1" ... "COM6" first, as users know them, then every
// present port those do not already name, then its stable names.
std::vector<PortItem> PortItems(const std::vector<PortInfo>& present);

}  // namespace quillmar
