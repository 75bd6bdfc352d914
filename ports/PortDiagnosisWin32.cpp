// SPDX-License-Identifier: MIT
// Windows' diagnosis of a port that would not open: only which ports there are.
#include "PortDiagnosis.h"

#include "serial/SerialLink.h"

namespace quillmar {

// Windows tells neither who holds a port nor who may open one; what it can
// say is which ports there are.
PortDiagnosis DiagnoseOpenFailure(const std::string& portName, OpenFailure failure)
{
    PortDiagnosis d;
    d.failure = failure;
    d.portName = portName;
    d.path = DevicePathFor(portName);
    if (failure == OpenFailure::NotFound || failure == OpenFailure::Other || d.path.empty())
        d.present = ListSerialPorts();
    return d;
}

}  // namespace quillmar
