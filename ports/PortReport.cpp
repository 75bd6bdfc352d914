// SPDX-License-Identifier: MIT
// Ports put into words: --list-ports, the ports present, the latency note, open-failure advice.
#include "PortReport.h"

#include "PortAdvice.h"
#include "serial/SerialLink.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

namespace quillmar {

namespace {

// Keeps every table cell filled, so an unknown value is not read as a shifted column.
std::string OrDash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

// What a person recognises the port by: the adapter's maker and product,
// else what the system calls it.
std::string Label(const PortInfo& port)
{
    // Falls back from product to maker to the system's description, which may itself be empty.
    if (port.product.empty()) return port.manufacturer.empty() ? port.description : port.manufacturer;
    // Avoids saying the maker twice: "FTDI" and "FTDI USB Serial" give just the product, while
    // "FTDI" and "FT232R USB UART" are joined.
    if (port.manufacturer.empty() || port.product.find(port.manufacturer) != std::string::npos) return port.product;
    return port.manufacturer + " " + port.product;
}

}  // namespace

// Gives each port a line with its path, label and ids, followed by its stable names on lines of
// their own. OpenFailureAdvice shows the same lines through PresentPorts.
std::vector<std::string> PresentPortLines(const std::vector<PortInfo>& present)
{
    std::vector<std::string> lines;
    if (present.empty()) {
        lines.push_back("no serial ports are present: is the adapter plugged in?");
        return lines;
    }
    lines.push_back("ports present:");
    for (const PortInfo& port : present) {
        std::string line = "  " + port.path;
        const std::string label = Label(port);
        // A label that only repeats the last part of the path is left out, as when ttyS0 describes
        // /dev/ttyS0. Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so COM3
        // is compared whole.
        if (!label.empty() && port.path.substr(port.path.find_last_of('/') + 1) != label) line += "  " + label;
        if (!port.VidPid().empty()) line += " (" + port.VidPid() + ")";
        lines.push_back(line);
        for (const std::string& name : port.stableNames) lines.push_back("  " + name);
    }
    return lines;
}

namespace {

void PresentPorts(const PortDiagnosis& d, std::vector<std::string>& lines)
{
    // The returned vector lives until the loop ends, so its lines can be moved out instead of
    // copied.
    for (std::string& line : PresentPortLines(d.present)) lines.push_back(std::move(line));
}

}  // namespace

// Builds all rows first, since a column's width depends on its longest cell, and only then writes
// the text.
std::string PortTable(const std::vector<PortInfo>& ports)
{
    if (ports.empty()) return "No serial ports found.\n";

    using Row = std::array<std::string, 7>;
    const Row header{"PORT", "VID:PID", "VENDOR", "PRODUCT", "SERIAL", "DRIVER", "LATENCY"};
    std::vector<Row> rows;
    for (const PortInfo& p : ports) {
        const bool usb = p.transport == PortInfo::Transport::Usb;
        // The cells must follow the header's order, as nothing but position ties them to it. A
        // port that is not USB, or has no product, shows its description instead.
        rows.push_back({p.path, OrDash(p.VidPid()), OrDash(p.manufacturer),
                        OrDash(usb && !p.product.empty() ? p.product : p.description), OrDash(p.serialNumber),
                        OrDash(p.driver), p.latencyTimerMs ? std::to_string(*p.latencyTimerMs) + " ms" : "-"});
    }
    // Each width starts from the header's own cell, so headings fit even over short values.
    std::array<std::size_t, 7> width{};
    for (std::size_t c = 0; c < header.size(); ++c) {
        width[c] = header[c].size();
        for (const Row& row : rows) width[c] = std::max(width[c], row[c].size());
    }
    auto line = [&](const Row& row) {
        std::string text;
        for (std::size_t c = 0; c < row.size(); ++c) {
            text += row[c];
            // Two spaces separate the columns and the last one is not padded. With /dev/ttyUSB0 as
            // the longest port, 12 characters, "PORT" is followed by 12 - 4 + 2 = 10 spaces.
            if (c + 1 < row.size()) text += std::string(width[c] - row[c].size() + 2, ' ');
        }
        return text + "\n";
    };

    std::string text = line(header);
    // Rows were added in the order of ports, so the same index finds each port's stable names.
    for (std::size_t k = 0; k < ports.size(); ++k) {
        text += line(rows[k]);
        for (const std::string& name : ports[k].stableNames) text += "  also " + name + "\n";
    }
    return text;
}

// Estimates the wait as one full timer period per reply and returns a sentence for the user,
// ending in the advice that LatencyFix supplies.
std::string LatencyNote(const std::string& portName, unsigned timerMs, unsigned replies, const std::string& root)
{
    // An empty result means there is nothing worth saying; timers of 1 or 2 ms are passed over.
    if (timerMs <= 2) return {};
    char cost[32];
    // Milliseconds times replies, over 1000: 16 ms and 3000 replies give "48 s". Multiplying as
    // double avoids unsigned overflow in long runs, and the cost is rounded to whole seconds.
    std::snprintf(cost, sizeof cost, "%.0f s", timerMs * static_cast<double>(replies) / 1000);
    return portName + ": the adapter holds each reply for its " + std::to_string(timerMs) + " ms latency timer, about "
        + cost + " of this run (" + std::to_string(replies) + " replies); set it to 1 ms"
        + advice::LatencyFix(portName, root);
}

// One name per line with no heading or padding, listing every name a port goes by; no ports give
// an empty string.
std::string PortNames(const std::vector<PortInfo>& ports)
{
    std::string text;
    for (const PortInfo& p : ports) {
        text += p.path + "\n";
        // Empty when the path has no COM name, and then no line is written, so the output has no
        // blank ones.
        const std::string com = ComNameFor(p.path);
        if (!com.empty()) text += com + "\n";
        for (const std::string& name : p.stableNames) text += name + "\n";
    }
    return text;
}

// An ordered object keeps the keys as written below. Every port carries the same keys, with null
// for what is unknown, so a reader need not test whether a key is there.
std::string PortsJson(const std::vector<PortInfo>& ports, int indent)
{
    using Json = nlohmann::ordered_json;
    const auto number = [](const std::optional<unsigned>& value) { return value ? Json(*value) : Json(nullptr); };
    const auto text = [](const std::string& value) { return value.empty() ? Json(nullptr) : Json(value); };
    Json all = Json::array();
    for (const PortInfo& p : ports) {
        const char* transport = p.transport == PortInfo::Transport::Usb ? "usb"
            : p.transport == PortInfo::Transport::Bluetooth             ? "bluetooth"
                                                                        : "native";
        // Unlike the fields passed through text, description stays a string even when empty, and
        // stable_names is an empty array when there are none.
        all.push_back({{"name", p.path},
                       {"com_name", text(ComNameFor(p.path))},
                       {"stable_names", p.stableNames},
                       {"description", p.description},
                       {"transport", transport},
                       {"manufacturer", text(p.manufacturer)},
                       {"product", text(p.product)},
                       {"serial", text(p.serialNumber)},
                       {"vid", number(p.vendorId)},
                       {"pid", number(p.productId)},
                       {"driver", text(p.driver)},
                       {"latency_timer_ms", number(p.latencyTimerMs)}});
    }
    // A negative indent gives a single line; zero or more breaks lines and indents by that many
    // spaces.
    return all.dump(indent);
}

std::string TransmitEventNote(const std::string& portName)
{
    return portName + ": its driver does not always say when a byte has left; its output queue is watched instead "
                      "for the rest of the run";
}

// Turns the diagnosis into lines for the user. It looks nothing up about the ports itself: the
// list shown is the one already stored in d.present.
std::vector<std::string> OpenFailureAdvice(const PortDiagnosis& d)
{
    using advice::BusyAdvice;
    using advice::ConsoleAdvice;
    using advice::Named;
    using advice::PermissionAdvice;
    std::vector<std::string> lines;
    switch (d.failure) {
    case OpenFailure::PermissionDenied: PermissionAdvice(d, lines); break;
    case OpenFailure::Busy: BusyAdvice(d, lines); break;
    case OpenFailure::NotFound:
        // A link with no device behind it gets its own wording, since the name exists and a plain
        // "no such port" would confuse.
        if (d.isLink && d.device.empty()) {
            lines.push_back("no such port: " + d.portName + " leads nowhere (adapter unplugged?)");
        } else {
            lines.push_back("no such port: " + Named(d));
        }
        PresentPorts(d, lines);
        break;
    case OpenFailure::NotATerminal: lines.push_back(Named(d) + " is not a serial port"); break;
    case OpenFailure::Console: ConsoleAdvice(d, lines); break;
    case OpenFailure::RateRefused:
        lines.push_back(Named(d) + " would not take that baud rate: its driver refused it");
        break;
    case OpenFailure::SettingsRefused:
        lines.push_back(Named(d) + " would not take 8 data bits, no parity, one stop bit, no flow control or the "
                        "link's time-outs: its driver refused them");
        break;
    // The cause is unknown here, so only the ports present are listed, with no claim about what
    // went wrong.
    case OpenFailure::Other: PresentPorts(d, lines); break;
    case OpenFailure::None: break;
    }
    return lines;
}

}  // namespace quillmar
