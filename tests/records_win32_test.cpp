// SPDX-License-Identifier: MIT
// Windows' records files on a network share refused: UNC paths, and a drive wine gives the type "network".
#include "records/Records.h"
#include "support/TempFiles.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace quillmar;
using namespace quillmar::test;

// tests/wine/wine.sh makes N: a network drive.
TEST(RecordsWin32, AFileOnANetworkShareIsRefusedAndLeftUnmade)
{
    ASSERT_EQ(GetDriveTypeA("N:\\"), static_cast<UINT>(DRIVE_REMOTE)) << "wine.sh start made no network drive N:";
    struct Case {
        std::string path, reason;
    } cases[] = {
        {"\\\\server\\share\\units.db", "on a network share (a UNC path)"},
        {"//server/share/units.db", "on a network share (a UNC path)"},
        {"\\\\?\\UNC\\server\\share\\units.db", "on a network share (a UNC path)"},
        {"N:\\units.db", "on a network drive"},
        {"N:\\", "on a network drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(NetworkShare(c.path).rfind(c.reason + ": SQLite's write-ahead log needs every program", 0), 0u)
            << NetworkShare(c.path);
        std::string why;
        EXPECT_FALSE(OpenRecords(c.path, "bench-1", why));
        EXPECT_EQ(why.rfind(c.path + ": " + c.reason, 0), 0u) << why;
    }
    EXPECT_FALSE(std::filesystem::exists("N:\\units.db"));

    TempDir local;
    for (const std::string& path : {local / "units.db", "\\\\?\\" + (local / "units.db"), std::string("C:\\units.db")})
        EXPECT_EQ(NetworkShare(path), "") << path;
}
