// SPDX-License-Identifier: MIT
// Linux's checks, from the system's own tables under one root: /sys, /proc, /dev, udev's, the group files.
#include "Doctor.h"

#include "PortReport.h"
#include "Udev.h"
#include "serial/PortHolders.h"
#include "serial/SerialLink.h"
#include "serial/TerminalDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace quillmar::doctor {

namespace {

namespace fs = std::filesystem;

// Reads what Linux says about serial ports, USB devices, accounts, udev rules and kernel modules,
// and judges from it what would keep a run from a board. Examine builds a Doctor, whose
// constructor reads one Machine through the request's root; Run then walks the system's checks and
// each port's, appending to one list. The checks share that snapshot, so they agree with one
// another, though a few look again at a node, its holders or its udev properties. Pointers between
// the snapshot's parts rely on its vectors staying unchanged after the reading.
const std::string Trigger =
    "sudo udevadm control --reload && sudo udevadm trigger --action=add"
    " --subsystem-match=usb-serial --subsystem-match=tty";

// A file that is absent or unreadable gives an empty string, the same as an empty file; callers
// take both to mean the fact is not known.
std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The whole text has to be a number: "7523" in base 16 passes, while "*" and an empty string give
// none. BrailleIds relies on this to read a wildcard product as "any".
std::optional<unsigned> Number(const std::string& text, int base = 10)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    if (text.empty() || *end != '\0') return std::nullopt;
    return static_cast<unsigned>(value);
}

std::string Hex4(unsigned id)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id & 0xFFFF);
    return text;
}

// Keeps the permission bits and the three special bits above them, so 0660 prints as "0660"
// without the file type that st_mode also carries.
std::string Octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

std::string Joined(const std::vector<std::string>& parts, const char* between = ", ")
{
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
    return text;
}

std::string Processes(const std::vector<ProcessInfo>& processes)
{
    std::vector<std::string> named;
    for (const ProcessInfo& p : processes) named.push_back(p.name + " (pid " + std::to_string(p.pid) + ")");
    return Joined(named);
}

// Who this process is, as the kernel tells it: the effective ids and the
// groups this session has.
struct Identity {
    unsigned uid = 0;
    unsigned gid = 0;
    std::vector<unsigned> groups;
};

// The process's own calls supply starting values, which the status file under the root then
// replaces. A test's tree can thus stand for another user. Groups are asked of the kernel only
// when no Uid line was read, so groups from the two sources are not mixed.
Identity IdentityUnder(const std::string& root)
{
    Identity id{static_cast<unsigned>(geteuid()), static_cast<unsigned>(getegid()), {}};
    std::ifstream status(udev::Under(root, "/proc/self/status"));
    bool read = false;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        unsigned real = 0, effective = 0;
        // The line lists the real id first and the effective one second. Opening a file is judged
        // by the effective id, so the first number is read merely to get past it.
        if (key == "Uid:" && fields >> real >> effective) {
            id.uid = effective;
            read = true;
        }
        if (key == "Gid:" && fields >> real >> effective) id.gid = effective;
        if (key == "Groups:")
            for (unsigned g = 0; fields >> g;) id.groups.push_back(g);
    }
    if (!read) {
        // The first call, with size 0, only returns the count; the second fills the list. If the
        // count differs between them, the groups are left as they were.
        const int count = getgroups(0, nullptr);
        std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
        if (count > 0 && getgroups(count, groups.data()) == count) id.groups.assign(groups.begin(), groups.end());
    }
    return id;
}

// The user and group files: names by id, and who each group lists.
struct Accounts {
    std::map<unsigned, std::string> users;
    std::map<std::string, unsigned> primaryGroup;  // by user name
    std::map<unsigned, std::string> groups;
    std::map<unsigned, std::vector<std::string>> members;

    // An id without an entry is shown as its number, so a message can still name the owner.
    std::string User(unsigned uid) const
    {
        const auto it = users.find(uid);
        return it == users.end() ? std::to_string(uid) : it->second;
    }
    std::string Group(unsigned gid) const
    {
        const auto it = groups.find(gid);
        return it == groups.end() ? std::to_string(gid) : it->second;
    }
    // What the user's next login gives: the group files, not this session.
    bool HasAtLogin(unsigned uid, unsigned gid) const
    {
        // Without a name for the uid there is nothing to look for in the member lists, which hold
        // names, not numbers.
        const auto user = users.find(uid);
        if (user == users.end()) return false;
        const auto primary = primaryGroup.find(user->second);
        if (primary != primaryGroup.end() && primary->second == gid) return true;
        const auto listed = members.find(gid);
        return listed != members.end()
            && std::find(listed->second.begin(), listed->second.end(), user->second) != listed->second.end();
    }
};

std::vector<std::string> Fields(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    // getline yields no field after a final separator, so the empty one is added by hand:
    // "dialout:x:20:" gives four fields, the last empty.
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

Accounts AccountsUnder(const std::string& root)
{
    Accounts accounts;
    std::ifstream passwd(udev::Under(root, "/etc/passwd"));
    for (std::string line; std::getline(passwd, line);) {
        const auto f = Fields(line, ':');
        // The fields used are name, uid and gid, at positions 0, 2 and 3. Shorter lines, or ones
        // whose ids are not numbers, are passed over and the rest of the file is still read.
        if (f.size() < 4) continue;
        const auto uid = Number(f[2]), gid = Number(f[3]);
        if (!uid || !gid) continue;
        // emplace keeps the first entry when two names share a uid, so that uid is shown by the
        // earlier name.
        accounts.users.emplace(*uid, f[0]);
        accounts.primaryGroup.emplace(f[0], *gid);
    }
    std::ifstream group(udev::Under(root, "/etc/group"));
    for (std::string line; std::getline(group, line);) {
        const auto f = Fields(line, ':');
        if (f.size() < 3) continue;
        const auto gid = Number(f[2]);
        if (!gid) continue;
        accounts.groups.emplace(*gid, f[0]);
        // An empty member list adds no entry; HasAtLogin takes a missing entry as "nobody listed".
        if (f.size() > 3 && !f[3].empty()) accounts.members[*gid] = Fields(f[3], ',');
    }
    return accounts;
}

// One USB device as sysfs has it, with the interfaces that would carry a
// serial port.
struct UsbDevice {
    std::string name;  // sysfs's: 1-2, 3-1.4
    fs::path dir;
    std::optional<unsigned> vendorId, productId;
    std::string serial, manufacturer, product;
    std::vector<std::string> ports;       // /dev/ttyUSB0, ... below it
    std::vector<std::string> unbound;     // serial interfaces no driver took: 1-2:1.0
    std::vector<std::string> claimed;     // those a program claimed through usbfs
    const KnownAdapter* known = nullptr;  // by its ids, when they are known

    std::string Ids() const { return vendorId && productId ? Hex4(*vendorId) + ":" + Hex4(*productId) : "?"; }
    std::string Label() const
    {
        std::string label = known ? known->name : product.empty() ? "USB device" : product;
        return label + " (" + Ids() + ")";
    }
};

// An unreadable attribute becomes 0, which matches neither of the interface classes looked for
// below.
unsigned HexAttribute(const fs::path& file)
{
    return Number(FirstLine(file), 16).value_or(0);
}

// Walks sysfs from device to interface to port. Each step uses error codes instead of exceptions,
// because an adapter unplugged during the walk makes paths vanish; a device whose directory no
// longer resolves is skipped, and what was found of the others stays.
std::vector<UsbDevice> UsbDevicesUnder(const std::string& root)
{
    std::vector<UsbDevice> devices;
    std::error_code ec;
    for (fs::directory_iterator it(udev::Under(root, "/sys/bus/usb/devices"), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Interfaces (1-2:1.0) come with their device; root hubs are no adapters.
        if (name.find(':') != std::string::npos || name.starts_with("usb")) continue;
        std::error_code bad;
        UsbDevice device;
        device.name = name;
        // The entries here are links into the device tree, so the real directory is resolved
        // before its attributes and interfaces are read.
        device.dir = fs::canonical(it->path(), bad);
        if (bad) continue;
        device.vendorId = Number(FirstLine(device.dir / "idVendor"), 16);
        device.productId = Number(FirstLine(device.dir / "idProduct"), 16);
        device.serial = FirstLine(device.dir / "serial");
        device.manufacturer = FirstLine(device.dir / "manufacturer");
        device.product = FirstLine(device.dir / "product");
        device.known = KnownAdapterOf(device.vendorId, device.productId);
        // Decides below whether a vendor-specific interface counts as serial. The boards and chips
        // listed with cdc_acm are judged by the standard class instead, so their other interfaces
        // are not reported as lacking a driver.
        const bool chipMaker = device.known && std::string(device.known->linuxDriver) != "cdc_acm";
        for (fs::directory_iterator i(device.dir, bad), iend; !bad && i != iend; i.increment(bad)) {
            const std::string interface = i->path().filename().string();
            if (!interface.starts_with(name + ":")) continue;
            for (fs::directory_iterator t(i->path(), bad), tend; !bad && t != tend; t.increment(bad)) {
                const std::string child = t->path().filename().string();
                // A usb-serial driver puts ttyUSB0 right below the interface, while cdc_acm puts
                // ttyACM0 in a "tty" directory there. Both layouts have to be searched to find
                // every port.
                if (child.starts_with("ttyUSB")) device.ports.push_back("/dev/" + child);
                if (child == "tty")
                    for (fs::directory_iterator a(t->path(), bad), aend; !bad && a != aend; a.increment(bad))
                        device.ports.push_back("/dev/" + a->path().filename().string());
            }
            // A child that is a plain file, or one just gone, can leave an error from the inner
            // loops. Left set, it would end the loop over the device's interfaces and hide the
            // ones that follow.
            bad.clear();
            // A serial chip's own interfaces, or any maker's CDC ACM one.
            const unsigned cls = HexAttribute(i->path() / "bInterfaceClass");
            const unsigned subclass = HexAttribute(i->path() / "bInterfaceSubClass");
            // Takes class ff only from a known chip maker, because any vendor may use that class
            // for something else. Class 02 with subclass 02 is taken from anyone: that pair is the
            // USB standard's abstract control model.
            if (!((chipMaker && cls == 0xff) || (cls == 0x02 && subclass == 0x02))) continue;
            std::error_code none;
            // The link exists only while a driver is bound, so a failure to read it means unbound.
            // A link to usbfs means a program in user space holds the interface, which the Adapter
            // check reports differently from a missing driver.
            const std::string driver = fs::read_symlink(i->path() / "driver", none).filename().string();
            if (none) device.unbound.push_back(interface);
            if (driver == "usbfs") device.claimed.push_back(interface);
        }
        // Keeps a known chip even without a port, since that is the case the driver check must
        // explain. A hub or keyboard with none of the three is dropped.
        if (device.known || !device.unbound.empty() || !device.ports.empty()) devices.push_back(std::move(device));
    }
    // A directory is read in no fixed order, so sorting gives the same report each time. The order
    // is by text: "1-10" comes before "1-2". The ports are sorted as well, as several checks use
    // the first one to stand for the device.
    std::sort(devices.begin(), devices.end(), [](const UsbDevice& a, const UsbDevice& b) { return a.name < b.name; });
    for (UsbDevice& d : devices) std::sort(d.ports.begin(), d.ports.end());
    return devices;
}

// An id a brltty rule takes for a braille display: ENV{PRODUCT}=="1a86/7523/*",
// or ATTRS{idVendor} with ATTRS{idProduct} on one line.
struct BrailleId {
    unsigned vendorId;
    std::optional<unsigned> productId;  // none: "*"
    std::string text;                   // as the rule writes it, for a sed to find
    const udev::RulesFile* file;
};

// Finds only the exact form key==\"value\"; a rule written with != or with spaces round the
// operator gives an empty string. The 3 added to the key's length skips the two equals signs and
// the opening quote.
std::string Quoted(const std::string& line, const std::string& key)
{
    const auto at = line.find(key + "==\"");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 3;
    const auto end = line.find('"', start);
    return end == std::string::npos ? std::string() : line.substr(start, end - start);
}

std::vector<BrailleId> BrailleIds(const std::vector<udev::RulesFile>& files)
{
    std::vector<BrailleId> ids;
    for (const udev::RulesFile& file : files) {
        // An entry without a path has no file to read.
        if (file.path.empty()) continue;
        std::ifstream in(file.path);
        for (std::string line; std::getline(in, line);) {
            const auto first = line.find_first_not_of(" \t");
            // Rules that are commented out no longer act, so the edit BrailleFix suggests makes
            // them disappear from this list too.
            if (first == std::string::npos || line[first] == '#') continue;
            if (const std::string product = Quoted(line, "ENV{PRODUCT}"); !product.empty()) {
                const auto parts = Fields(product, '/');
                const auto vendor = parts.empty() ? std::nullopt : Number(parts[0], 16);
                if (!vendor) continue;
                const std::optional<unsigned> pid = parts.size() > 1 ? Number(parts[1], 16) : std::nullopt;
                ids.push_back({*vendor, pid, parts[0] + "/" + (parts.size() > 1 ? parts[1] : "") + "/", &file});
                continue;
            }
            const auto vendor = Number(Quoted(line, "ATTRS{idVendor}"), 16);
            if (!vendor) continue;
            const std::string product = Quoted(line, "ATTRS{idProduct}");
            // With both attributes on the line, the product's text is kept for the edit to search
            // for; with the vendor alone, the vendor's four digits are.
            ids.push_back({*vendor, Number(product, 16), product.empty() ? Hex4(*vendor) : product, &file});
        }
    }
    return ids;
}

// The first match in the order of files and lines wins. A device without a vendor id matches
// nothing, and one without a product id matches only an entry for the whole vendor.
const BrailleId* BrailleIdFor(const std::vector<BrailleId>& ids, std::optional<unsigned> vid,
                              std::optional<unsigned> pid)
{
    for (const BrailleId& id : ids)
        if (vid && id.vendorId == *vid && (!id.productId || id.productId == pid)) return &id;
    return nullptr;
}

// Where the kernel's modules are listed, for the release running.
struct Modules {
    std::string release;
    std::set<std::string> available;  // modules.dep's and modules.builtin's, as module names
    bool listed = false;
};

// Brings a listed path to the form used in the adapter table:
// "kernel/drivers/usb/class/cdc-acm.ko.zst" becomes "cdc_acm". Cutting at ".ko" drops a
// compression suffix as well, and the kernel treats dash and underscore in module names alike.
std::string ModuleName(std::string file)
{
    file = file.substr(file.find_last_of('/') + 1);
    file = file.substr(0, file.find(".ko"));
    std::replace(file.begin(), file.end(), '-', '_');
    return file;
}

Modules ModulesUnder(const std::string& root)
{
    Modules modules;
    modules.release = FirstLine(udev::Under(root, "/proc/sys/kernel/osrelease"));
    // The lists are kept by release, so without one there is nowhere to look. `listed` stays
    // false, and Adapter then does not claim that a driver is missing.
    if (modules.release.empty()) return modules;
    for (const char* base : {"/lib/modules/", "/usr/lib/modules/"}) {
        const std::string dir = udev::Under(root, base + modules.release);
        for (const char* list : {"/modules.dep", "/modules.builtin"}) {
            std::ifstream in(dir + list);
            if (!in) continue;
            modules.listed = true;
            for (std::string line; std::getline(in, line);) {
                // A modules.dep line has the module before the colon and its dependencies after
                // it. A modules.builtin line has no colon, and substr then takes the whole line.
                const auto colon = line.find(':');
                if (!line.empty()) modules.available.insert(ModuleName(line.substr(0, colon)));
            }
        }
        // The second base is tried only if the first had neither list, as on many systems both
        // lead to the same directory.
        if (modules.listed) break;
    }
    return modules;
}

// The usb-serial bus's name for a driver, where new ids go.
std::string SerialBusDriver(const std::string& module)
{
    return module == "ch341" ? "ch341-uart" : module;
}

// Everything read once through the root.
struct Machine {
    std::string root;
    Identity identity;
    Accounts accounts;
    std::vector<ProcessInfo> grabbers;
    std::vector<PortInfo> ports;
    std::vector<UsbDevice> usb;
    udev::RulesFile quillmarRules;
    std::vector<udev::RulesFile> brlttyRules;
    std::vector<BrailleId> brailleIds;
    Modules modules;
    DeviceTables tables;

    std::string At(const std::string& path) const { return udev::Under(root, path); }
    // The pointer leads into `usb` and holds as long as that vector is not changed.
    const UsbDevice* UsbOf(const std::string& path) const
    {
        for (const UsbDevice& d : usb)
            if (std::find(d.ports.begin(), d.ports.end(), path) != d.ports.end()) return &d;
        return nullptr;
    }
    std::vector<ProcessInfo> Running(const char* name) const
    {
        std::vector<ProcessInfo> found;
        for (const ProcessInfo& p : grabbers)
            if (p.name == name) found.push_back(p);
        return found;
    }
};

// The order matters for the brltty part: each braille id points at its rules file inside
// brlttyRules, so that vector is filled first and must not grow afterwards. Returning the Machine
// keeps those addresses, as moving a vector leaves its elements in place; copying a Machine would
// leave the copy's ids pointing into the original.
Machine Read(const std::string& root)
{
    Machine m;
    m.root = root;
    m.identity = IdentityUnder(root);
    m.accounts = AccountsUnder(root);
    m.grabbers = PortGrabbersRunning(m.At("/proc"));
    // The root is held as an empty string for the real system, so that paths can be appended to
    // it; this call is given "/" instead.
    m.ports = SerialPortsUnder(root.empty() ? "/" : root);
    m.usb = UsbDevicesUnder(root);
    m.quillmarRules = udev::Rules(root, udev::QuillmarRules);
    m.brlttyRules = udev::RulesFiles(root, "brltty");
    m.brailleIds = BrailleIds(m.brlttyRules);
    m.modules = ModulesUnder(root);
    m.tables.sys = m.At("/sys");
    m.tables.proc = m.At("/proc");
    return m;
}

// The port one check is about: its name as given, the node it leads to.
struct Port {
    std::string name;    // as given, or as found
    std::string path;    // the device path it stands for, as on the machine
    std::string node;    // the same under the root, links resolved
    std::string number;  // "188:0", where the system tells
    const PortInfo* info = nullptr;
    const UsbDevice* usb = nullptr;
};

std::string DeviceNumberOf(const Machine& m, const std::string& node)
{
    // sysfs is asked first, which lets a test's tree give a number for a node that is only a plain
    // file. The node itself is the second source, and an empty result makes the checks that need a
    // number pass over the port.
    const std::string fromSysfs = FirstLine(m.At("/sys/class/tty/") + fs::path(node).filename().string() + "/dev");
    if (!fromSysfs.empty()) return fromSysfs;
    struct stat info {};
    if (stat(node.c_str(), &info) == 0 && S_ISCHR(info.st_mode))
        return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    return {};
}

// Keeps a reference to the request, which must therefore outlive the object. Run hands its list of
// checks away, so one object serves one call.
class Doctor {
public:
    explicit Doctor(const Request& request) : request_(request), m_(Read(Root(request.root))) {}

    std::vector<Check> Run()
    {
        std::vector<Port> ports;
        std::optional<Port> given;
        if (request_.port) given = PortNamed(*request_.port);
        for (const PortInfo& info : m_.ports) {
            // Ports are compared by resolved node, not by name, so a port given as a
            // /dev/serial/by-id link is recognised as the ttyUSB0 found here and is not reported
            // twice.
            Port port = PortNamed(info.path);
            // The port asked about comes last, by the name given.
            if (given && given->node == port.node) continue;
            ports.push_back(port);
        }

        NoPort(given);
        Brltty();
        ModemManagerRunning();
        UdevRules();
        // Only devices without a port are taken here; those with one get the same check from
        // PortChecks, under the port's name.
        for (const UsbDevice& d : m_.usb)
            if (d.ports.empty()) Adapter(d, std::nullopt);
        for (const Port& port : ports) PortChecks(port, false);
        // An empty node means the given port does not exist, which NoPort has reported already.
        // The real open comes after the port's other checks, so Holders has looked before this
        // process opens the port itself.
        if (given && !given->node.empty()) {
            PortChecks(*given, true);
            if (request_.open) Open(*given);
        }
        return std::move(checks_);
    }

private:
    // Strips trailing slashes and turns "/" into an empty string: "/tmp/t/" becomes "/tmp/t".
    // Paths that begin with a slash can then be appended without doubling it.
    static std::string Root(std::string root)
    {
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        return root == "/" ? std::string() : root;
    }

    void Add(const char* id, Status status, const std::optional<std::string>& port, std::string message,
             std::string fix = {})
    {
        // A fix is dropped for Ok here, so callers such as ModemManagerRunning need not care.
        checks_.push_back({id, status, port, std::move(message), status == Status::Ok ? std::string() : fix});
    }

    Port PortNamed(const std::string& name) const
    {
        Port port;
        port.name = name;
        port.path = DevicePathFor(name);
        std::error_code ec;
        const fs::path node = fs::canonical(m_.At(port.path), ec);
        // The node is left empty when the path does not resolve. Run and NoPort take that as the
        // sign of a missing port.
        if (ec) return port;
        port.node = node.string();
        port.number = DeviceNumberOf(m_, port.node);
        for (const PortInfo& info : m_.ports) {
            std::error_code other;
            // On failure canonical returns an empty path, which cannot equal the resolved node, so
            // a port that has just gone is merely not matched.
            if (fs::canonical(m_.At(info.path), other) == node) port.info = &info;
        }
        if (port.info) port.usb = m_.UsbOf(port.info->path);
        return port;
    }

    // A port's own name, as the machine names it: /dev/ttyUSB0.
    std::string Shown(const Port& port) const { return port.info ? port.info->path : port.path; }

    void NoPort(const std::optional<Port>& given)
    {
        const std::string causes =
            "in this order: a USB cable without data lines (one that only charges) shows no port: try one known to"
            " carry data; the board or adapter has no power; the adapter's driver is missing (the driver check"
            " names it when the adapter is known)";
        std::vector<std::string> names;
        for (const PortInfo& info : m_.ports) names.push_back(info.path);
        // A given port that exists is not passed on as missing; the check then simply lists the
        // ports found.
        const bool missing = given && given->node.empty();
        checks_.push_back(PortsPresent(missing ? std::optional(given->name) : std::nullopt, names, causes));
    }

    std::string BrailleFix(const BrailleId* id) const
    {
        std::string fix = "without a braille display: sudo apt remove brltty";
        // With no rule known, only the removal of the package can be advised, as there is no file
        // to edit.
        if (!id || id->file->path.empty()) return fix;
        // A copy in /etc overrides the package's file and outlives its
        // updates; one there already is changed in place.
        const std::string comment = "'\\|" + id->text + "|s|^|#|' ";
        const bool own = id->file->shown.starts_with("/etc/");
        return fix + "; with one, keep its rule off this adapter: "
            + (own ? "sudo sed -i " + comment + id->file->shown
                   : "sudo sed " + comment + id->file->shown + " | sudo tee /etc/udev/rules.d/" + id->file->name)
            + ", then plug the adapter in again";
    }

    // Goes from the most definite finding to the least and stops at the first level that has one:
    // a rule matching an adapter plugged in now, then rules matching chips from the table, then
    // brltty merely running. A general warning is thus not repeated beside a specific one.
    void Brltty()
    {
        bool matched = false;
        for (const UsbDevice& d : m_.usb) {
            const BrailleId* id = BrailleIdFor(m_.brailleIds, d.vendorId, d.productId);
            if (!id) continue;
            matched = true;
            const std::string takes = "brltty's udev rule (" + id->file->shown + ") takes the " + d.Label()
                + " for a braille display";
            // No port beside a matching rule is reported as the harm already done; with a port
            // still there it is only a risk for the next time, so a warning.
            if (d.ports.empty()) {
                Add("brltty", Status::Fail, std::nullopt,
                    takes + ", and brltty claims it: its port goes as soon as it comes", BrailleFix(id));
            } else {
                Add("brltty", Status::Warn, d.ports.front(),
                    takes + ": brltty may claim it when it is next plugged in, and its port goes", BrailleFix(id));
            }
        }
        if (matched) return;
        std::vector<std::string> taken;
        const BrailleId* first = nullptr;
        for (const KnownAdapter& a : KnownAdapters()) {
            // Rows for a whole vendor are left out, since they name no single product to look up
            // in the rules.
            if (!a.productId) continue;
            if (const BrailleId* id = BrailleIdFor(m_.brailleIds, a.vendorId, a.productId)) {
                taken.push_back(std::string(a.name) + " (" + IdsOf(a) + ")");
                // Several files may match; the message and the fix name the one behind the first
                // match.
                first = first ? first : id;
            }
        }
        const std::vector<ProcessInfo> running = m_.Running("brltty");
        if (!taken.empty()) {
            Add("brltty", Status::Warn, std::nullopt,
                "brltty's udev rules (" + first->file->shown + ") take " + Joined(taken)
                    + " adapters for braille displays: one plugged in loses its port to brltty",
                "without a braille display: sudo apt remove brltty; with one, comment those adapters' lines out of a"
                " copy in /etc/udev/rules.d/"
                    + first->file->name);
        } else if (!running.empty()) {
            Add("brltty", Status::Warn, std::nullopt,
                "brltty is running (pid " + std::to_string(running.front().pid)
                    + "): it claims USB adapters it takes for braille displays",
                "without a braille display: sudo apt remove brltty");
        } else {
            Add("brltty", Status::Ok, std::nullopt,
                m_.brlttyRules.empty() ? "brltty is not installed" : "brltty's rules take no serial adapter");
        }
    }

    // Running is no fault in itself, so the status is Ok either way. The per-port ModemManager
    // check gives the warning where a port is not marked.
    void ModemManagerRunning()
    {
        const std::vector<ProcessInfo> running = m_.Running("ModemManager");
        Add("modemmanager", Status::Ok, std::nullopt,
            running.empty() ? "ModemManager is not running"
                            : "ModemManager is running (pid " + std::to_string(running.front().pid)
                    + "); each USB port's line says whether it leaves that port alone");
    }

    // Whether Quillmar's rules would mark this port for ModemManager.
    bool RulesCover(const UsbDevice* usb) const
    {
        const KnownAdapter* known = usb ? usb->known : nullptr;
        return known && known->modemManagerIgnores;
    }

    bool IgnoredByModemManager(const Port& port) const
    {
        // Asks udev's stored properties by device number, which tells what was applied to this
        // port, whereas RulesCover tells what the rules would do.
        return udev::Properties(m_.root, port.number).contains("ID_MM_DEVICE_IGNORE");
    }

    void UdevRules()
    {
        const udev::RulesFile& rules = m_.quillmarRules;
        // Masked rules are handled before absent ones, because the cure differs: the masking file
        // has to go, and installing the rules again would not help.
        if (rules.masked) {
            Add("udev-rules", Status::Warn, std::nullopt,
                "Quillmar's udev rules are masked by " + rules.shown
                    + ": FTDI adapters keep a 16 ms latency timer and ModemManager may probe boards' ports",
                "sudo rm " + rules.shown + " && " + Trigger);
            return;
        }
        if (rules.path.empty()) {
            Add("udev-rules", Status::Warn, std::nullopt,
                std::string("Quillmar's udev rules (") + udev::QuillmarRules
                    + ") are not installed: FTDI adapters keep a 16 ms latency timer and ModemManager may probe"
                      " boards' ports",
                "the quillmar-cli package installs them; from the source tree: sudo cp packaging/udev/"
                    + std::string(udev::QuillmarRules) + " /etc/udev/rules.d/ && " + Trigger);
            return;
        }
        std::vector<std::string> notApplied;
        for (const PortInfo& info : m_.ports) {
            const Port port = PortNamed(info.path);
            // Rules act when a device event arrives, so installed rules can still have left a port
            // untouched. A timer above 1 ms on an ftdi_sio port, or a missing ModemManager mark on
            // an adapter the rules cover, shows that. The trigger command then replays the events.
            const bool latency = info.driver == "ftdi_sio" && info.latencyTimerMs && *info.latencyTimerMs > 1;
            const bool modem = RulesCover(port.usb) && !IgnoredByModemManager(port);
            if (latency || modem) notApplied.push_back(info.path);
        }
        if (!notApplied.empty()) {
            Add("udev-rules", Status::Warn, std::nullopt,
                "Quillmar's udev rules (" + rules.shown + ") are installed but not applied to " + Joined(notApplied)
                    + ", plugged in before they were",
                Trigger);
            return;
        }
        Add("udev-rules", Status::Ok, std::nullopt, "Quillmar's udev rules are installed (" + rules.shown + ")");
    }

    // Tries each way the mode can let this process in, and if none does, picks the fix by what
    // blocks it. The result comes from ids and mode bits alone, without opening the port, since
    // opening would reset the board.
    void Access(const Port& port)
    {
        struct stat info {};
        // A node that vanished after it was resolved gets no line from this check.
        if (stat(port.node.c_str(), &info) != 0) return;
        const Identity& me = m_.identity;
        const unsigned mode = info.st_mode & 0777;
        const std::string group = m_.accounts.Group(info.st_gid);
        const std::string facts = " (owner " + m_.accounts.User(info.st_uid) + ", group " + group + ", mode "
            + Octal(mode) + ")";
        // Read and write are both required. For mode 0660, shifts 6 and 3 leave 6 in the low bits
        // and pass, while shift 0 leaves 0 and fails; a mode of 0640 fails for the group.
        const auto may = [&](unsigned shift) { return ((mode >> shift) & 06) == 06; };
        const bool inGroup = me.gid == info.st_gid
            || std::find(me.groups.begin(), me.groups.end(), info.st_gid) != me.groups.end();
        if (me.uid == 0) return Add("port-access", Status::Ok, port.name, "root may open it" + facts);
        if (me.uid == info.st_uid && may(6)) return Add("port-access", Status::Ok, port.name, "it is yours" + facts);
        if (inGroup && may(3))
            return Add("port-access", Status::Ok, port.name, "you are in its group " + group + facts);
        if (may(0)) return Add("port-access", Status::Ok, port.name, "anyone may open it" + facts);
        // Joining the group helps only if the group may read and write. Group 0 is root's own, so
        // changing the node's group is advised there instead of adding the user to it.
        if (!may(3) || info.st_gid == 0) {
            return Add("port-access", Status::Fail, port.name, "only its owner may open it" + facts,
                       "sudo chgrp dialout " + Shown(port) + " && sudo chmod 660 " + Shown(port)
                           + " (until it is plugged in again), or run as " + m_.accounts.User(info.st_uid));
        }
        if (inGroup) {
            return Add("port-access", Status::Fail, port.name,
                       "you are in its group " + group + ", yet it refuses you" + facts,
                       "look for an access control list: getfacl " + Shown(port));
        }
        // Here the running session lacks the group while the group files already grant it. Adding
        // the user again would change nothing; only a new login picks it up.
        if (m_.accounts.HasAtLogin(me.uid, info.st_gid)) {
            return Add("port-access", Status::Fail, port.name,
                       "you were added to its group " + group + " after this session began" + facts,
                       "log out and in again (or run: newgrp " + group + ")");
        }
        Add("port-access", Status::Fail, port.name, "you are not in its group " + group + facts,
            "sudo usermod -aG " + group + " $USER, then log out and in again");
    }

    void Console(const Port& port, bool given)
    {
        const auto colon = port.number.find(':');
        // Without a device number the port cannot be compared with the console, so nothing is
        // said.
        if (colon == std::string::npos) return;
        // The text is "major:minor", so "4:64" becomes the device 4, 64.
        const dev_t device = makedev(*Number(port.number.substr(0, colon)), *Number(port.number.substr(colon + 1)));
        if (!IsKernelConsole(device, m_.tables)) return;
        const std::string name = fs::path(port.node).filename().string();
        // The same fact is a failure for the port asked about, since a run on it would be refused,
        // and only a warning for a port that merely exists.
        Add("console", given ? Status::Fail : Status::Warn, port.name,
            "it is the kernel's console: the kernel and a login prompt write to it, and Quillmar never opens it",
            "to program a board on it, take console=" + name + " off the kernel's command line and restart");
    }

    // A pseudo-terminal's exclusive flag outlives the program that set it;
    // opening one to look is harmless, where opening a real port resets
    // its board.
    std::optional<bool> PtyExclusive(const Port& port) const
    {
        struct stat info {};
        if (stat(port.node.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)
            || KindOfTerminal(info.st_rdev, m_.tables) != TerminalKind::PseudoTerminal)
            return std::nullopt;
        // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_NONBLOCK
        // keeps the open from waiting.
        const int fd = open(port.node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // EBUSY is what the kernel answers when the exclusive flag is set and the caller is not
        // privileged, so the failed open is itself the answer.
        if (fd < 0) return errno == EBUSY ? std::optional<bool>(true) : std::nullopt;
        int exclusive = 0;
        // A privileged process gets past the flag when opening, so it has to be asked for here.
        const bool known = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
        close(fd);
        return known ? std::optional<bool>(exclusive != 0) : std::nullopt;
    }

    // Looks for the programs with the node open, and turns to the exclusive flag only when none is
    // found. `unseen` reports that some processes could not be looked into; the wording then says
    // less, because an empty list is no proof that the port is free.
    void Holders(const Port& port, bool given)
    {
        bool unseen = false;
        const std::vector<ProcessInfo> holders = ProcessesHolding(port.node, &unseen, m_.At("/proc"));
        const std::string hidden = "; other users' programs cannot be seen from here: sudo fuser -v " + Shown(port)
            + " names them";
        if (!holders.empty()) {
            // The advice follows the first holder in the list, while the message names them all.
            const bool modem = holders.front().name == "ModemManager";
            const bool braille = holders.front().name == "brltty";
            Add("port-holder", Status::Fail, port.name,
                Processes(holders) + (holders.size() == 1 ? " has" : " have") + " it open",
                modem         ? "ModemManager probes a new port for some seconds: wait and try again, and see the"
                                " modemmanager check"
                    : braille ? BrailleFix(nullptr)
                              : "close it (a serial console or serial monitor left open?)");
            return;
        }
        // Tried for the given port alone, since it opens the node. An unknown flag counts as not
        // set.
        if (given && PtyExclusive(port).value_or(false)) {
            Add("port-holder", Status::Fail, port.name,
                unseen
                    ? "its exclusive flag is set: another user's program has it open, or one that ended left the flag"
                    : "its exclusive flag is set, though no program has it open: one that ended (killed, or crashed)"
                      " left it so",
                "a pseudo-terminal keeps that flag until the program at its other end clears it or is restarted"
                    + (unseen ? hidden : std::string()));
            return;
        }
        Add("port-holder", Status::Ok, port.name,
            std::string("no program has it open") + (unseen ? " that can be seen from here" : ""));
    }

    // The USB device's own checks: its driver, and whether it is a fake.
    void Adapter(const UsbDevice& d, const std::optional<std::string>& port)
    {
        // An id that could not be read compares unequal to both numbers, so it is not taken for
        // 0000. This test precedes the one for ports, because such an adapter may have a port once
        // its id was added by hand.
        const bool fake = d.vendorId == 0x0403u && d.productId == 0x0000u;
        if (fake) {
            const std::string what =
                "an FTDI adapter whose product id is 0000: a counterfeit FT232R, its id"
                " overwritten by FTDI's Windows driver of 2014";
            if (d.ports.empty()) {
                Add("fake-adapter", Status::Fail, port, what + ", which no driver takes",
                    "echo 0403 0000 | sudo tee /sys/bus/usb-serial/drivers/ftdi_sio/new_id gives it a port until"
                    " the next restart; for good, replace the adapter");
            } else {
                Add("fake-adapter", Status::Warn, port, what + ": it has a port only as its id was added to ftdi_sio",
                    "replace the adapter");
            }
            return;
        }
        if (!d.ports.empty()) {
            const PortInfo* info = nullptr;
            for (const PortInfo& p : m_.ports)
                if (p.path == d.ports.front()) info = &p;
            Add("driver", Status::Ok, port,
                d.Label() + ", driver " + (info && !info->driver.empty() ? info->driver : std::string("?")));
            return;
        }
        if (!d.claimed.empty()) {
            const BrailleId* braille = BrailleIdFor(m_.brailleIds, d.vendorId, d.productId);
            // With no port and a matching rule, Brltty has already added a failure for this
            // device; a second line would report one cause twice.
            if (braille) return;  // the brltty check said it
            Add("driver", Status::Fail, port,
                d.Label() + " on USB " + d.name + " has no port: a program claimed it through usbfs",
                "find the program (brltty, which takes some adapters for braille displays?): sudo fuser -v"
                " /dev/bus/usb/*/*");
            return;
        }
        // Nothing is said of a known device when each of its serial interfaces has a driver, or
        // when it has no such interface.
        if (d.unbound.empty()) return;
        // An interface of an unknown device gets into `unbound` only by being CDC ACM, so cdc_acm
        // is the driver it needs.
        const std::string module = d.known ? d.known->linuxDriver : "cdc_acm";
        const std::string what = d.Label() + " on USB " + d.name + " has no port: ";
        std::error_code ec;
        // Separates three causes with three cures. A module present in sysfs did not take these
        // ids, so they are offered to it through new_id; one that is on disk but not in sysfs
        // needs modprobe; one in neither place needs a package.
        if (fs::exists(m_.At("/sys/module/" + module), ec)) {
            const bool usbSerial = module != "cdc_acm";
            Add("driver", Status::Fail, port, what + "the driver " + module + " is loaded but does not know " + d.Ids(),
                "echo " + Hex4(d.vendorId.value_or(0)) + " " + Hex4(d.productId.value_or(0)) + " | sudo tee /sys/bus/"
                    + (usbSerial ? "usb-serial/drivers/" + SerialBusDriver(module) : "usb/drivers/" + module)
                    + "/new_id gives it a port until the next restart; a newer kernel knows more adapters");
        } else if (!m_.modules.listed || m_.modules.available.contains(module)) {
            Add("driver", Status::Fail, port, what + "its driver " + module + " is not loaded",
                "sudo modprobe " + module);
        } else {
            Add("driver", Status::Fail, port, what + "this kernel (" + m_.modules.release + ") has no driver " + module,
                "install the kernel's extra modules (on Ubuntu: sudo apt install linux-modules-extra-$(uname -r)),"
                " then plug the adapter in again");
        }
    }

    // udev builds a by-id name from the vendor, product and serial, so two devices alike in these
    // get one name. Two empty serial numbers count as alike too, as is common with cheap adapters.
    void Duplicates(const Port& port)
    {
        if (!port.usb || !port.usb->vendorId) return;
        std::vector<std::string> others;
        for (const UsbDevice& d : m_.usb) {
            // Comparing addresses is enough to leave out the port's own device, because port.usb
            // points into the same vector.
            if (&d == port.usb || d.vendorId != port.usb->vendorId || d.productId != port.usb->productId
                || d.serial != port.usb->serial)
                continue;
            for (const std::string& p : d.ports) others.push_back(p);
        }
        if (others.empty()) return;
        std::vector<std::string> byPath;
        // Links are matched by the resolved node, then cut by the root's length so the advice
        // shows paths as the machine has them: with root "/tmp/t", "/tmp/t/dev/serial/by-path/x"
        // becomes "/dev/serial/by-path/x".
        for (auto& [device, links] : LinksByDevice(m_.At("/dev/serial/by-path")))
            if (device == port.node)
                for (const std::string& link : links) byPath.push_back(link.substr(m_.root.size()));
        const std::string shared = port.usb->serial.empty() ? "have no serial number"
                                                            : "share the serial number " + port.usb->serial;
        Add("duplicate-serial", Status::Warn, port.name,
            "it and " + Joined(others) + " (" + port.usb->Ids() + ") " + shared
                + ": their /dev/serial/by-id/ names are one name, which leads to one of them only",
            "name it by its USB socket" + (byPath.empty() ? std::string() : ", " + Joined(byPath))
                + ", or select them all with --ports-matching 'path=/dev/serial/by-path/*'");
    }

    void Latency(const Port& port)
    {
        // Adapters that report no latency timer have nothing to judge here.
        if (!port.info || !port.info->latencyTimerMs) return;
        // The qualified name is needed, as this method hides the shared function of the same name.
        checks_.push_back(doctor::Latency(port.name, *port.info->latencyTimerMs, Shown(port), request_.root));
    }

    void ModemManager(const Port& port)
    {
        const std::vector<ProcessInfo> running = m_.Running("ModemManager");
        // A port with no USB device behind it gets no line.
        if (running.empty() || !port.usb) return;
        if (IgnoredByModemManager(port)) {
            Add("modemmanager", Status::Ok, port.name, "ModemManager leaves it alone (ID_MM_DEVICE_IGNORE)");
            return;
        }
        // If installed rules already cover the adapter, replaying the udev events is enough.
        // Otherwise the fix writes a rule for exactly this vendor and product, appending with tee
        // -a so that lines for other adapters in the same local file survive.
        const bool covered = RulesCover(port.usb) && !m_.quillmarRules.path.empty();
        const std::string rule = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + Hex4(port.usb->vendorId.value_or(0))
            + "\", ATTRS{idProduct}==\"" + Hex4(port.usb->productId.value_or(0)) + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
        Add("modemmanager", Status::Warn, port.name,
            "ModemManager (pid " + std::to_string(running.front().pid)
                + ") may probe it for some seconds after it appears, and a run started then finds it busy",
            covered ? Trigger
                    : "echo '" + rule + "' | sudo tee -a /etc/udev/rules.d/61-quillmar-local.rules && " + Trigger);
    }

    void PortChecks(const Port& port, bool given)
    {
        struct stat node {};
        // A port from the system's own list is accepted as it is. Another path has to be a
        // character device of a known terminal kind; if not, one failure is reported and the
        // remaining checks, which would make no sense for it, are skipped.
        if (!port.info
            && (stat(port.node.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)
                || KindOfTerminal(node.st_rdev, m_.tables) == TerminalKind::None)) {
            Add("no-port", Status::Fail, port.name, "it is not a serial port but a file, a directory or another device",
                "quillmar-cli --list-ports shows the serial ports");
            return;
        }
        Access(port);
        Console(port, given);
        Holders(port, given);
        if (port.usb) Adapter(*port.usb, port.name);
        Duplicates(port);
        Latency(port);
        ModemManager(port);
    }

    // Opens and closes the port as a run would, which finds causes the tables do not show. It runs
    // only when the request asks for it, because it resets most boards.
    void Open(const Port& port)
    {
        SerialLink link(DefaultReplyTimeoutMs, m_.tables);
        if (link.OpenPort(m_.At(port.path), 19200)) {
            link.ClosePort();
            Add("open", Status::Ok, port.name,
                "it opened and was released again; opening resets most boards, as a run's start does");
            return;
        }
        std::vector<std::string> advice = OpenFailureAdvice(DiagnoseOpenFailure(port.name, link.LastOpenFailure()));
        const std::string first = advice.empty() ? "it would not open" : advice.front();
        // The first piece of advice becomes the message and the rest the fix. Erasing nothing when
        // the list is empty avoids stepping past its end.
        advice.erase(advice.begin(), advice.begin() + (advice.empty() ? 0 : 1));
        Add("open", Status::Fail, port.name, first, advice.empty() ? "see the checks above" : Joined(advice, "; "));
    }

    const Request& request_;
    Machine m_;
    std::vector<Check> checks_;
};

}  // namespace

// The Doctor lives until the end of this statement, and its checks are moved out before it goes.
std::vector<Check> Examine(const Request& request)
{
    return Doctor(request).Run();
}

// True for the failures where looking at holders, ports and drivers can add something to the
// error's own advice. Other failures get no pointer to the doctor, so a new kind stays silent
// until it is listed here.
bool SaysMoreThan(const PortDiagnosis& diagnosis)
{
    switch (diagnosis.failure) {
    case OpenFailure::Busy:
    case OpenFailure::NotFound:
    case OpenFailure::Other: return true;
    default: return false;
    }
}

}  // namespace quillmar::doctor
