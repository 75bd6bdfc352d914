// SPDX-License-Identifier: MIT
// The window's port list, from what the system says is present.
#include "ports/PortDiscovery.h"
#include "serial/SerialLink.h"
#include "support/PortFixtures.h"
#include "support/TempFiles.h"
#include "ui/PortItems.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quillmar;
using namespace quillmar::test;

namespace {

// Checks how present ports become the window's items, and how they are found on the system. The
// item tests feed PortItems made-up ports and compare texts and tool tips. The discovery tests run
// LinksByDevice on a directory of links built for the purpose, and ListSerialPorts on the machine
// itself.
std::vector<std::string> Texts(const std::vector<PortItem>& items)
{
    std::vector<std::string> texts;
    for (const PortItem& i : items) texts.push_back(i.text.toStdString());
    return texts;
}

}  // namespace

TEST(UiPortItems, ComNamesFirstThenWhatIsPresentByTheNameThatOpensIt)
{
    PortInfo native;
    native.path = "/dev/ttyS0";
    native.description = "ttyS0";
    PortInfo acm;
    acm.path = "/dev/ttyACM0";
    acm.description = "Arduino Uno";
    acm.transport = PortInfo::Transport::Usb;
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

    const auto items = PortItems({acm, native, FtdiAdapter("/dev/ttyUSB0", {byId})});

    // COM1 already opens /dev/ttyS0: it is not listed twice.
    EXPECT_EQ(Texts(items),
              (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "/dev/ttyACM0", "/dev/ttyUSB0",
                                        byId}));
    EXPECT_TRUE(items[0].toolTip.contains("ttyS0"));
    // No given port matches COM2, so its tip is just the path it opens.
    EXPECT_EQ(items[1].toolTip.toStdString(), DevicePathFor("COM2"));
    EXPECT_EQ(items[6].toolTip.toStdString(), "Arduino Uno\n/dev/ttyACM0");
    EXPECT_EQ(items[7].toolTip.toStdString(),
              "FT232R USB UART\n/dev/ttyUSB0\nUSB 0403:6001, FTDI FT232R USB UART, serial A50285BI");
    // The device path and its stable name are two items for one port, so they share a tip.
    EXPECT_EQ(items[8].toolTip, items[7].toolTip);
    EXPECT_EQ(Texts(PortItems({})).size(), 6u);
}

TEST(UiPortDiscovery, StableNamesAreGroupedByTheDeviceTheyResolveTo)
{
    namespace fs = std::filesystem;
    TempDir devices, links;
    WriteFile(devices / "ttyUSB0", {});
    WriteFile(devices / "ttyUSB1", {});
    fs::create_symlink(devices / "ttyUSB0", links / "usb-FTDI-port0");
    fs::create_symlink(fs::relative(devices / "ttyUSB0", links.Path()),
                       links / "usb-FTDI-alias");  // relative, as udev makes them
    fs::create_symlink(devices / "ttyUSB1", links / "usb-CH340-port0");
    // A dangling link and a plain file must both be passed over, which leaves the two groups
    // expected below.
    fs::create_symlink(devices / "gone", links / "usb-unplugged");
    WriteFile(links / "not-a-link", {});

    const auto groups = LinksByDevice(links.Path().string());
    // The temporary directory may itself lie behind a link, so the expected paths are resolved
    // too.
    const std::string usb0 = fs::canonical(devices / "ttyUSB0").string();
    const std::string usb1 = fs::canonical(devices / "ttyUSB1").string();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, usb0);
    // The alias was created second but comes first: names within a group are expected in sorted
    // order.
    EXPECT_EQ(groups[0].second, (std::vector<std::string>{links / "usb-FTDI-alias", links / "usb-FTDI-port0"}));
    EXPECT_EQ(groups[1].first, usb1);
    EXPECT_EQ(groups[1].second, (std::vector<std::string>{links / "usb-CH340-port0"}));

    // A directory that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(LinksByDevice((links / "missing")).empty());
}

TEST(UiPortDiscovery, ListsOnlyPortsThatExist)
{
    // Depends on the machine: with no serial ports the loop has no turns and the test passes.
    for (const PortInfo& port : ListSerialPorts()) {
        SCOPED_TRACE(port.path);
        EXPECT_TRUE(std::filesystem::exists(port.path));
        for (const std::string& name : port.stableNames) EXPECT_TRUE(std::filesystem::equivalent(name, port.path));
    }
}
