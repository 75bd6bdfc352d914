// SPDX-License-Identifier: MIT
// Ports as discovery reports them, for the tests of filters, reports and the window's list.
#pragma once

#include "ports/PortDiscovery.h"

#include <string>
#include <utility>
#include <vector>

namespace quillmar::test {

// The USB adapter most users have: an FTDI FT232R, as discovery reports it.
inline PortInfo FtdiAdapter(std::string path = "/dev/ttyUSB0", std::vector<std::string> stableNames = {})
{
    PortInfo p;
    p.path = std::move(path);
    p.description = "FT232R USB UART";
    p.transport = PortInfo::Transport::Usb;
    p.manufacturer = "FTDI";
    p.product = "FT232R USB UART";
    p.serialNumber = "A50285BI";
    p.vendorId = 0x0403;
    p.productId = 0x6001;
    p.stableNames = std::move(stableNames);
    return p;
}

}  // namespace quillmar::test
