// SPDX-License-Identifier: MIT
// The window's port list on either system: a native port the system lists
// is the COMn item it already has, once, with the system's description.
#include "serial/SerialLink.h"
#include "ui/PortItems.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

using namespace quillmar;

TEST(UiPortItems, APresentNativePortIsItsComItemOnce)
{
    // Windows' registry names the port; Linux lists the path COM3 opens.
    for (const std::string& listed : {std::string("COM3"), DevicePathFor("COM3")}) {
        SCOPED_TRACE(listed);
        PortInfo port;
        port.path = listed;
        port.description = "USB Serial Port (COM3)";
        PortInfo high;
        high.path = "COM10";
        const auto items = PortItems({port, high});
        std::vector<std::string> texts;
        for (const PortItem& item : items) texts.push_back(item.text.toStdString());
        EXPECT_EQ(texts, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM10"}));
        EXPECT_TRUE(items[2].toolTip.startsWith("USB Serial Port (COM3)\n")) << items[2].toolTip.toStdString();
        EXPECT_EQ(items[1].toolTip.toStdString(), DevicePathFor("COM2"));
    }
}

// The adapter's latency timer, where the driver tells.
TEST(UiPortItems, TheToolTipTellsTheLatencyTimer)
{
    const struct {
        std::optional<unsigned> ms;
        const char* lastLine;
    } rows[] = {
        {16, "latency timer 16 ms"},
        {1, "latency timer 1 ms"},
        {std::nullopt, "COM3"},
    };
    for (const auto& row : rows) {
        PortInfo port;
        port.path = "COM3";
        port.latencyTimerMs = row.ms;
        const QString tip = PortItems({port})[2].toolTip;
        EXPECT_EQ(tip.split(QLatin1Char('\n')).last().toStdString(), row.lastLine) << tip.toStdString();
    }
}
