// SPDX-License-Identifier: MIT
// Linux's port list: libserialport's ports with sysfs's driver and latency, and by-id names.
#include "PortDiscovery.h"

#include <libserialport.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace quillmar {

namespace {

// libserialport returns null for a string it does not have, and building a std::string from null
// is undefined, so null becomes empty here.
std::string Text(const char* s)
{
    return s ? std::string(s) : std::string();
}

// Copies every string out of libserialport's port, so the result outlives the list that
// ListSerialPorts frees. Driver, latency and stable names are not filled in here.
PortInfo Describe(const sp_port* port)
{
    PortInfo info;
    info.path = Text(sp_get_port_name(port));
    info.description = Text(sp_get_port_description(port));
    switch (sp_get_port_transport(port)) {
    case SP_TRANSPORT_USB: {
        info.transport = PortInfo::Transport::Usb;
        info.manufacturer = Text(sp_get_port_usb_manufacturer(port));
        info.product = Text(sp_get_port_usb_product(port));
        info.serialNumber = Text(sp_get_port_usb_serial(port));
        int vid = 0, pid = 0;
        // The ids stay unset unless the call succeeds, so an unknown id is never mistaken for
        // zero.
        if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
            info.vendorId = static_cast<unsigned>(vid);
            info.productId = static_cast<unsigned>(pid);
        }
        break;
    }
    case SP_TRANSPORT_BLUETOOTH: info.transport = PortInfo::Transport::Bluetooth; break;
    default: break;
    }
    return info;
}

// A missing or unreadable file gives an empty string, which callers take as "not told". Dropping
// the newline matters: the comparison with "0" and HexId's whole-text check would both fail with
// it.
std::string FirstLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::optional<unsigned> HexId(const std::filesystem::path& file)
{
    const std::string text = FirstLine(file);
    char* end = nullptr;
    const unsigned long id = std::strtoul(text.c_str(), &end, 16);
    // strtoul returns 0 for empty text, so that case is refused by itself; trailing characters and
    // values above four hex digits are refused too. "0403" gives 0x0403, which is 1027.
    if (text.empty() || *end != '\0' || id > 0xFFFF) return std::nullopt;
    return static_cast<unsigned>(id);
}

// What the USB device above a port says of itself: a few levels up from
// the port's device (an interface, or a usb-serial port below one).
void DescribeUsb(const std::filesystem::path& device, PortInfo& info)
{
    std::error_code ec;
    // The links are resolved first, so that parent_path climbs the real device tree and not the
    // directories of the tty class.
    std::filesystem::path dir = std::filesystem::canonical(device, ec);
    // Looks at the device itself and at most three parents; the first directory with an idVendor
    // file is taken as the USB device. When none has one, info is left as it was.
    for (int level = 0; !ec && level < 4 && !dir.empty(); ++level, dir = dir.parent_path()) {
        if (!std::filesystem::exists(dir / "idVendor", ec)) continue;
        info.transport = PortInfo::Transport::Usb;
        info.vendorId = HexId(dir / "idVendor");
        info.productId = HexId(dir / "idProduct");
        info.manufacturer = FirstLine(dir / "manufacturer");
        info.product = FirstLine(dir / "product");
        info.serialNumber = FirstLine(dir / "serial");
        return;
    }
}

}  // namespace

// Reads only files and links below root, yet reports paths as the machine itself would name them,
// so root is prefixed for each lookup and left out of each result.
std::vector<PortInfo> SerialPortsUnder(const std::string& root)
{
    namespace fs = std::filesystem;
    // With "/" the prefix must be empty: cutting one character off a link further down would
    // otherwise take its leading slash.
    const std::string under = root == "/" ? std::string() : root;
    const fs::path ttyClass = under + "/sys/class/tty";
    std::vector<PortInfo> ports;
    std::error_code ec;
    for (fs::directory_iterator it(ttyClass, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A separate error code, so that a failed check on one entry does not end the walk, whose
        // condition tests ec.
        std::error_code missing;
        // Consoles, ptys and the like have no device; a UART's type 0 is
        // the serial core's "unknown": nothing answered at its address.
        if (!fs::exists(it->path() / "device", missing)) continue;
        if (fs::exists(it->path() / "type", missing) && FirstLine(it->path() / "type") == "0") continue;
        PortInfo info;
        info.path = "/dev/" + name;
        info.description = name;
        DescribeUsb(it->path() / "device", info);
        if (!info.product.empty())
            info.description = info.manufacturer.empty() || info.product.find(info.manufacturer) != std::string::npos
                ? info.product
                : info.manufacturer + " " + info.product;
        info.driver = DriverOf(info.path, ttyClass.string());
        info.latencyTimerMs = LatencyTimerOf(under + info.path, ttyClass.string());
        ports.push_back(std::move(info));
    }
    for (auto& [device, links] : LinksByDevice(under + "/dev/serial/by-id")) {
        for (PortInfo& port : ports) {
            // LinksByDevice gives resolved paths, so the port's path is resolved the same way
            // before comparing. The weak form also accepts a port whose node does not exist under
            // root.
            if (device != fs::weakly_canonical(under + port.path, ec).string()) continue;
            // Cuts the root off again: with root /tmp/r, /tmp/r/dev/serial/by-id/x becomes
            // /dev/serial/by-id/x.
            for (const std::string& link : links) port.stableNames.push_back(link.substr(under.size()));
        }
    }
    // Plain text order, so ttyUSB10 comes before ttyUSB2.
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.path < b.path; });
    return ports;
}

// Only the last part of devicePath counts: /dev/ttyUSB0 is looked up as ttyUSB0/device under
// ttyClass.
std::string DriverOf(const std::string& devicePath, const std::string& ttyClass)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path device = fs::canonical(fs::path(ttyClass) / fs::path(devicePath).filename() / "device", ec);
    // Newer kernels put the serial core's own "port" and "ctrl" devices
    // between a UART and its driver.
    for (int level = 0; !ec && level < 3; ++level) {
        // The link's target ends in the driver's name, so a target of .../drivers/ftdi_sio gives
        // "ftdi_sio". A device without such a link ends the search with an empty result.
        const fs::path driver = fs::read_symlink(device / "driver", ec);
        if (ec) break;
        const std::string name = driver.filename().string();
        if (name != "port" && name != "ctrl") return name;
        device = device.parent_path();
    }
    return {};
}

std::vector<std::pair<std::string, std::vector<std::string>>> LinksByDevice(const std::string& directory)
{
    namespace fs = std::filesystem;
    // The map groups links by resolved device and also puts the devices in path order.
    std::map<std::string, std::vector<std::string>> byDevice;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const fs::path device = fs::canonical(it->path(), ec);
        if (ec) {  // a dangling link: its adapter has gone
            ec.clear();
            continue;
        }
        byDevice[device.string()].push_back(it->path().string());
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> out(byDevice.begin(), byDevice.end());
    // Directory order is arbitrary; sorting keeps the first link, which BoardName uses, the same
    // from run to run.
    for (auto& entry : out) std::sort(entry.second.begin(), entry.second.end());
    return out;
}

// Starts from libserialport's list and adds what sysfs knows. A failed listing gives an empty
// list, the same as no ports at all.
std::vector<PortInfo> ListSerialPorts()
{
    std::vector<PortInfo> ports;
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) return ports;
    // The array ends with a null pointer, not a count. Describe has copied everything needed by
    // the time the list is freed.
    for (sp_port** p = list; *p; ++p) ports.push_back(Describe(*p));
    sp_free_port_list(list);

    // libserialport does not tell the driver, which names the chip family
    // even when a cheap adapter's USB strings are blank.
    for (PortInfo& port : ports) {
        port.driver = DriverOf(port.path);
        port.latencyTimerMs = LatencyTimerOf(port.path);
    }
    for (auto& [device, links] : LinksByDevice("/dev/serial/by-id")) {
        for (PortInfo& port : ports) {
            std::error_code ec;
            if (std::filesystem::equivalent(port.path, device, ec)) port.stableNames = links;
        }
    }
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.path < b.path; });
    return ports;
}

}  // namespace quillmar
