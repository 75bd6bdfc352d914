// SPDX-License-Identifier: MIT
// What Windows keeps about a port in the registry, from a key that stands
// in for a device's hardware key.
#include "ports/PortDiscovery.h"
#include "ports/PortReport.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace quillmar;

namespace {

// A key of this test's own, removed again at the end.
class StandInKey {
public:
    // A failed create leaves key null, which the test's ASSERT_NE catches before any value is
    // written.
    StandInKey() { RegCreateKeyExA(HKEY_CURRENT_USER, Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr); }
    ~StandInKey()
    {
        // The handle is closed first, then the key goes with its values, so the next run starts
        // without a LatencyTimer.
        RegCloseKey(key);
        RegDeleteTreeA(HKEY_CURRENT_USER, Path);
    }
    // size counts bytes, and for REG_SZ it includes the terminating null.
    void Set(const char* name, DWORD type, const void* data, DWORD size)
    {
        RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    }
    HKEY key = nullptr;

private:
    static constexpr const char* Path = "Software\\QuillmarTest\\Device Parameters";
};

constexpr const char* Ftdi = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";

}  // namespace

TEST(PortDiscoveryWin32, LatencyTimerOnlyFromAnFtdiPortsDeviceKey)
{
    StandInKey device;
    ASSERT_NE(device.key, nullptr);
    // A missing value must read as nullopt, not as a timer of 0.
    EXPECT_EQ(FtdiLatencyTimer(Ftdi, device.key), std::nullopt);  // no value yet
    const DWORD ms = 16;
    device.Set("LatencyTimer", REG_DWORD, &ms, sizeof ms);
    EXPECT_EQ(FtdiLatencyTimer(Ftdi, device.key), 16u);
    // The FTDIBUS prefix matches in either case, and another product ID is accepted too.
    EXPECT_EQ(FtdiLatencyTimer("ftdibus\\VID_0403+PID_6015+DN05\\0000", device.key), 16u);
    // The key still holds 16 here, so only the device ID can turn this one down.
    EXPECT_EQ(FtdiLatencyTimer("USB\\VID_1A86&PID_7523\\5&1A2B3C&0&2", device.key), std::nullopt);
    // Three bytes, '1', '6' and the null: text is refused even when it spells a number.
    device.Set("LatencyTimer", REG_SZ, "16", 3);
    EXPECT_EQ(FtdiLatencyTimer(Ftdi, device.key), std::nullopt);
}

TEST(PortReportWin32, TheTableAndTheNoteTellTheTimer)
{
    PortInfo port;
    port.path = "COM3";
    port.description = "USB Serial Port (COM3)";
    port.driver = "FTDIBUS";
    port.latencyTimerMs = 16;
    // Missing fields print as "-", and a column is as wide as its longest cell plus two spaces: 22
    // + 2 for PRODUCT.
    EXPECT_EQ(PortTable({port}),
              "PORT  VID:PID  VENDOR  PRODUCT                 SERIAL  DRIVER   LATENCY\n"
              "COM3  -        -       USB Serial Port (COM3)  -       FTDIBUS  16 ms\n");
    // 6150 replies at 16 ms each are 98,400 ms, given as 98 s.
    EXPECT_EQ(LatencyNote("COM3", 16, 6150),
              "COM3: the adapter holds each reply for its 16 ms latency timer, about 98 s of this run (6150 replies); "
              "set it to 1 ms or 2 ms in the Device Manager, as an administrator: Ports (COM & LPT), the port's "
              "Properties, Port Settings, Advanced, Latency Timer (msec)");
    EXPECT_EQ(LatencyNote("COM3", 1, 6150), "");
}
