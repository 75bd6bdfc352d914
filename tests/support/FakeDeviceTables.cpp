// SPDX-License-Identifier: MIT
// The stand-in device tables written out: the real /proc/tty/drivers, sysfs entries made by hand.
#include "FakeDeviceTables.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace quillmar::test {

namespace fs = std::filesystem;

namespace {

// Builds a small sys and proc tree in a temporary directory, where a real node can be given
// another look. The constructor copies this machine's tty driver list and leaves the tty class
// with an empty console entry; the other methods then add entries or rewrite that list. Subsystem
// and Console know a node by the major:minor pair its stat gives, LatencyTimer by its file name.
std::string DeviceNumber(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) throw std::runtime_error("no device " + path);
    return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

}  // namespace

FakeDeviceTables::FakeDeviceTables()
{
    tables_.sys = (root_.Path() / "sys").string();
    tables_.proc = (root_.Path() / "proc").string();
    std::ifstream real("/proc/tty/drivers");
    std::stringstream drivers;
    drivers << real.rdbuf();
    Write(fs::path(tables_.proc) / "tty/drivers", drivers.str());
    fs::create_directories(fs::path(tables_.sys) / "class/tty/console");
}

void FakeDeviceTables::Subsystem(const std::string& path, const std::string& subsystem)
{
    const fs::path entry = fs::path(tables_.sys) / "dev/char" / DeviceNumber(path);
    fs::create_directories(entry);
    fs::create_directories(fs::path(tables_.sys) / "class" / subsystem);
    // The target is relative to the entry's own directory: three steps up from sys/dev/char/136:3
    // is sys, so the link stays inside the tree. A second call for one device throws, as the link
    // is already there.
    fs::create_symlink("../../../class/" + subsystem, entry / "subsystem");
}

void FakeDeviceTables::NoPtyDriver()
{
    const fs::path file = fs::path(tables_.proc) / "tty/drivers";
    std::ifstream in(file);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.find("pty:slave") == std::string::npos) kept += line + "\n";
    }
    in.close();
    // The lines kept are in memory by now, so Write can truncate the file they came from.
    Write(file, kept);
}

void FakeDeviceTables::Console(const std::string& path, const std::string& name)
{
    const fs::path ttyClass = fs::path(tables_.sys) / "class/tty";
    Write(ttyClass / "console/dev", "5:1\n");
    Write(ttyClass / "console/active", "tty0 " + name + "\n");
    Write(ttyClass / "tty0/dev", "4:0\n");
    Write(ttyClass / name / "dev", DeviceNumber(path) + "\n");
}

void FakeDeviceTables::LatencyTimer(const std::string& path, unsigned ms)
{
    // Only the last part of the path counts: /dev/pts/3 gives class/tty/3/device/latency_timer.
    Write(fs::path(tables_.sys) / "class/tty" / fs::path(path).filename() / "device/latency_timer",
          std::to_string(ms) + "\n");
}

}  // namespace quillmar::test
