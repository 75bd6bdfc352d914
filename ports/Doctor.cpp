// SPDX-License-Identifier: MIT
// The doctor's checks put into words: one line a check with its fix, or JSON, and the exit status.
#include "Doctor.h"

#include "PortAdvice.h"
#include "run/Memories.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

namespace quillmar::doctor {

namespace {

// Turns the doctor's checks into text lines, JSON and an exit status, builds two of the checks
// from facts its callers pass in, and looks USB ids up in a fixed table. The status words come
// from one place, MarkOf, so the text and the JSON cannot drift apart. Callers collect Check
// values in the order they want shown, then hand the whole list to Text, Json or ExitStatus, which
// keep that order. No state here changes between calls.
struct Mark {
    const char* word;
    const char* symbol;
    const char* colour;  // SGR parameters
};

// The marks are static, so the returned reference outlives the call. A status other than Warn or
// Fail falls to the ok mark.
const Mark& MarkOf(Status status)
{
    static constexpr Mark ok{"ok", "\u2714", "32"};
    static constexpr Mark warn{"warn", "!", "33"};
    static constexpr Mark fail{"fail", "\u2716", "31"};
    switch (status) {
    case Status::Warn: return warn;
    case Status::Fail: return fail;
    default: return ok;
    }
}

// A product's row before its vendor's: the vendor rows name what the
// checks know of an unknown product of a known maker.
constexpr std::array<KnownAdapter, 19> Adapters{{
    {0x0403, 0x6001, "FTDI FT232R", "ftdi_sio", true},
    {0x0403, 0x6010, "FTDI FT2232", "ftdi_sio", true},
    {0x0403, 0x6011, "FTDI FT4232", "ftdi_sio", true},
    {0x0403, 0x6014, "FTDI FT232H", "ftdi_sio", true},
    {0x0403, 0x6015, "FTDI FT-X", "ftdi_sio", true},
    {0x1a86, 0x7523, "CH340", "ch341", true},
    {0x1a86, 0x5523, "CH341", "ch341", true},
    {0x1a86, 0x55d4, "CH9102", "cdc_acm", true},
    {0x10c4, 0xea60, "CP210x", "cp210x", true},
    {0x10c4, 0xea70, "CP2105", "cp210x", true},
    {0x10c4, 0xea71, "CP2108", "cp210x", true},
    {0x067b, 0x2303, "PL2303", "pl2303", true},
    {0x067b, 0x23a3, "PL2303GC", "pl2303", true},
    // Arduino's two vendor ids are on its boards alone.
    {0x2341, std::nullopt, "Arduino", "cdc_acm", true},
    {0x2a03, std::nullopt, "Arduino", "cdc_acm", true},
    {0x0403, std::nullopt, "FTDI adapter", "ftdi_sio", false},
    {0x1a86, std::nullopt, "WCH adapter", "ch341", false},
    {0x10c4, std::nullopt, "Silicon Labs adapter", "cp210x", false},
    {0x067b, std::nullopt, "Prolific adapter", "pl2303", false},
}};

}  // namespace

std::span<const KnownAdapter> KnownAdapters()
{
    return Adapters;
}

// Two passes, so a product's own row wins wherever it stands in the table: 0403:6001 gives the
// FT232R row, while 0403:9999 falls through to "FTDI adapter". A vendor id without a product id
// can match only a vendor row. The pointer leads into the static table and is not the caller's to
// free.
const KnownAdapter* KnownAdapterOf(std::optional<unsigned> vendorId, std::optional<unsigned> productId)
{
    if (!vendorId) return nullptr;
    for (const KnownAdapter& a : Adapters)
        if (a.vendorId == *vendorId && a.productId && a.productId == productId) return &a;
    for (const KnownAdapter& a : Adapters)
        if (a.vendorId == *vendorId && !a.productId) return &a;
    return nullptr;
}

std::string IdsOf(const KnownAdapter& adapter)
{
    // The longer form, "0403:6001", takes nine characters and the terminator.
    char text[16];
    if (adapter.productId)
        std::snprintf(text, sizeof text, "%04x:%04x", adapter.vendorId, *adapter.productId);
    else
        std::snprintf(text, sizeof text, "%04x", adapter.vendorId);
    return text;
}

const char* StatusName(Status status)
{
    return MarkOf(status).word;
}

std::string Text(const std::vector<Check>& checks, Marks marks)
{
    std::string text;
    for (const Check& check : checks) {
        const Mark& mark = MarkOf(check.status);
        // Words are padded so the messages line up; a symbol is one column.
        std::string shown = marks == Marks::Symbols ? mark.symbol : mark.word;
        // "ok" grows to "ok  "; "warn" and "fail" are four characters already. Padding comes
        // before colouring, because the escape bytes would otherwise count towards the width.
        if (marks != Marks::Symbols) shown.resize(4, ' ');
        if (marks != Marks::Words) shown = std::string("\033[") + mark.colour + "m" + shown + "\033[0m";
        text += shown + " " + (check.port ? *check.port + ": " : std::string()) + check.message + "\n";
        // The indent matches where the line's text begins: a symbol and a space make 2 columns, a
        // padded word and a space make 5.
        if (check.status != Status::Ok && !check.fix.empty())
            text += std::string(marks == Marks::Symbols ? 2 : 5, ' ') + "fix: " + check.fix + "\n";
    }
    return text;
}

std::string Json(const std::vector<Check>& checks)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Check& check : checks) {
        nlohmann::ordered_json entry;
        entry["id"] = check.id;
        entry["status"] = StatusName(check.status);
        entry["port"] = check.port ? nlohmann::ordered_json(*check.port) : nlohmann::ordered_json(nullptr);
        entry["message"] = check.message;
        // Both branches are wrapped as JSON values so that the conditional has one type. An Ok
        // check yields null even if it carries a fix, as Text also leaves it out.
        entry["fix"] = check.status == Status::Ok || check.fix.empty() ? nlohmann::ordered_json(nullptr)
                                                                       : nlohmann::ordered_json(check.fix);
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["checks"] = std::move(list);
    return out.dump(2) + "\n";
}

// Warnings do not count, and an empty list gives 0.
int ExitStatus(const std::vector<Check>& checks)
{
    return std::any_of(checks.begin(), checks.end(), [](const Check& c) { return c.status == Status::Fail; }) ? 1 : 0;
}

// The missing port is looked at first, so a request for an absent port fails even when other ports
// exist. The ports present become the fix in that case; the general causes are given only when
// there is no port at all.
Check PortsPresent(const std::optional<std::string>& missing, const std::vector<std::string>& names,
                   const std::string& causes)
{
    std::string listed;
    for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
    if (missing) {
        if (names.empty())
            return {"no-port", Status::Fail, missing, "no such port, and no serial port is present", causes};
        return {"no-port", Status::Fail, missing, "no such port", "give one of the ports present: " + listed};
    }
    if (names.empty()) return {"no-port", Status::Fail, std::nullopt, "no serial port is present", causes};
    return {"no-port",
            Status::Ok,
            std::nullopt,
            std::to_string(names.size()) + (names.size() == 1 ? " serial port: " : " serial ports: ") + listed,
            {}};
}

Check Latency(const std::string& port, unsigned ms, const std::string& shown, const std::string& root)
{
    if (ms <= 2) return {"latency", Status::Ok, port, "its latency timer is " + std::to_string(ms) + " ms", {}};
    const unsigned bytes = FactsOf(Memory::Flash).readBack;
    char cost[32];
    // Counts one full timer wait for each byte: 16 ms over 2000 bytes would be 16 * 2000 / 1000,
    // shown as "32 s".
    std::snprintf(cost, sizeof cost, "%.0f s", ms * static_cast<double>(bytes) / 1000);
    return {"latency", Status::Warn, port,
            "the adapter holds each reply for its " + std::to_string(ms) + " ms latency timer: writing "
                + std::to_string(bytes) + " bytes of flash waits about " + cost + " for it",
            "set it to 1 ms" + advice::LatencyFix(shown, root)};
}

// The port name goes into the command as the diagnosis holds it, without quoting.
std::string Pointer(const PortDiagnosis& diagnosis)
{
    if (!SaysMoreThan(diagnosis)) return {};
    return "run `quillmar-cli doctor --port " + diagnosis.portName + "` for more";
}

}  // namespace quillmar::doctor
