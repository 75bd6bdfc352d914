// SPDX-License-Identifier: MIT
// The port list's items: COM1 to COM6, the ports present, their stable names, each with a tip.
#include "PortItems.h"

#include "serial/SerialLink.h"

#include <QStringList>

namespace quillmar {

namespace {

QString ToolTip(const PortInfo& port)
{
    QStringList lines;
    if (!port.description.empty()) lines << QString::fromLocal8Bit(port.description);
    lines << QString::fromLocal8Bit(port.path);
    QStringList usb;
    if (!port.VidPid().empty()) usb << QStringLiteral("USB ") + QString::fromLatin1(port.VidPid());
    const std::string maker = port.manufacturer + (port.manufacturer.empty() || port.product.empty() ? "" : " ")
        + port.product;
    if (!maker.empty()) usb << QString::fromLocal8Bit(maker);
    if (!port.serialNumber.empty()) usb << QStringLiteral("serial ") + QString::fromLocal8Bit(port.serialNumber);
    if (!usb.isEmpty()) lines << usb.join(QStringLiteral(", "));
    // As the system has it now: Linux's link brings it to 1 ms for a run.
    if (port.latencyTimerMs) lines << QStringLiteral("latency timer %1 ms").arg(*port.latencyTimerMs);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

std::vector<PortItem> PortItems(const std::vector<PortInfo>& present)
{
    constexpr int ComCount = 6;
    std::vector<PortItem> items;
    std::vector<bool> named(present.size(), false);
    for (int n = 1; n <= ComCount; ++n) {
        const std::string com = "COM" + std::to_string(n);
        PortItem item{QString::fromLatin1(com), QString::fromLocal8Bit(DevicePathFor(com))};
        for (std::size_t k = 0; k < present.size(); ++k) {
            // Windows lists a port as "COM3", Linux by the path COM3 opens.
            if (present[k].path == com || present[k].path == DevicePathFor(com)) {
                item.toolTip = ToolTip(present[k]);
                named[k] = true;
            }
        }
        items.push_back(item);
    }
    for (std::size_t k = 0; k < present.size(); ++k) {
        if (!named[k]) items.push_back({QString::fromLocal8Bit(present[k].path), ToolTip(present[k])});
    }
    for (const PortInfo& port : present) {
        for (const std::string& name : port.stableNames) items.push_back({QString::fromLocal8Bit(name), ToolTip(port)});
    }
    return items;
}

}  // namespace quillmar
