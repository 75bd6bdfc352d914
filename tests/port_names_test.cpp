// SPDX-License-Identifier: MIT
// The port name and the baud text as the link reads them, on every system.
#include "serial/SerialLink.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(PortNames, ComNamesStandForNativePortsOthersAreKeptAsTyped)
{
    struct Case {
        const char* typed;
        const char* posix;    // what opens on Linux
        const char* windows;  // and on Windows: COM10 and above exist only as \\.\COMn
    } cases[] = {
        {"COM1", "/dev/ttyS0", R"(\\.\COM1)"},
        {"COM6", "/dev/ttyS5", R"(\\.\COM6)"},
        {"COM10", "/dev/ttyS9", R"(\\.\COM10)"},
        {"COM256", "/dev/ttyS255", R"(\\.\COM256)"},
        {"com3", "/dev/ttyS2", R"(\\.\COM3)"},
        {"COM0", "COM0", "COM0"},
        {"COM", "COM", "COM"},
        {"COM1x", "COM1x", "COM1x"},
        {" COM1", " COM1", " COM1"},
        {R"(\\.\COM3)", R"(\\.\COM3)", R"(\\.\COM3)"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/7", "/dev/pts/7", "/dev/pts/7"},
        {"", "", ""},
    };
#if defined(_WIN32)
    for (const Case& c : cases) EXPECT_EQ(DevicePathFor(c.typed), c.windows) << c.typed;
#else
    for (const Case& c : cases) EXPECT_EQ(DevicePathFor(c.typed), c.posix) << c.typed;
#endif
}

TEST(BaudText, ReadLikeAtolAndOnlyTableRatesSelected)
{
    struct Case {
        const char* text;
        long rate;  // 0: the port keeps its rate
    } cases[] = {
        {"1200", 1200},
        {"2400", 2400},
        {"4800", 4800},
        {"9600", 9600},
        {"19200", 19200},
        {"38400", 38400},
        {"57600", 57600},
        {"115200", 115200},
        {" 9600", 9600},
        {"\t+19200", 19200},
        {"9600 baud", 9600},
        {"14400", 0},
        {"", 0},
        {"abc", 0},
        {"-9600", 0},
        {"230400", 0},
        {"99999999999999999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SelectedBaudRate(c.text), c.rate) << '"' << c.text << '"';
}
