// SPDX-License-Identifier: MIT
// Port filters: --ports-matching read, USB identities and name patterns matched, boards chosen.
#include "PortFilter.h"

#include "serial/SerialLink.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quillmar {

namespace {

// Folds ASCII letters only and ignores the locale, so other bytes, such as those of UTF-8 text,
// must match exactly.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// * and ?, case aside: USB strings are for people, and two adapters of a
// tray never differ by case alone.
bool NameMatches(const std::string& pattern, const std::string& text)
{
    std::size_t p = 0, t = 0;
    // Only the latest star is remembered, with the text position its run currently ends at; going
    // back to an earlier star is never needed.
    std::size_t star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // On a mismatch the star swallows one more character and matching restarts behind it.
            // For "*ab" on "aab", the first try fails at the second a; the star then takes one a
            // and "ab" matches the rest.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so the pattern matches only if nothing but stars was left in it.
    return p == pattern.size();
}

namespace {

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Quoted in the error messages; keep it in step with the keys that ParsePortFilter accepts.
constexpr const char* Keys = "vid, pid, serial, product and path";

std::optional<unsigned> UsbId(std::string text)
{
    if (text.size() > 2 && text[0] == '0' && Lower(text[1]) == 'x') text.erase(0, 2);
    // At most four digits after an optional 0x, so the value cannot exceed 0xFFFF or overflow
    // below.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const char l = Lower(c);
        if (l >= '0' && l <= '9')
            value = value * 16 + static_cast<unsigned>(l - '0');
        else if (l >= 'a' && l <= 'f')
            value = value * 16 + static_cast<unsigned>(l - 'a' + 10);
        else
            return std::nullopt;
    }
    return value;
}

}  // namespace

// Stops at the first mistake and returns the filter as filled so far, so callers must look at why
// before using it.
PortFilter ParsePortFilter(const std::string& text, std::string& why)
{
    PortFilter filter;
    filter.text = text;
    why.clear();
    bool vid = false, pid = false, serial = false, product = false, path = false;
    std::size_t start = 0;
    // The body runs at least once, so empty text is reported as an empty term. So is a trailing
    // comma, which leaves start at the end of the text.
    do {
        const std::size_t comma = text.find(',', start);
        const std::string term =
            Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? std::string::npos : comma + 1;

        // Splits at the first equals sign, so later ones belong to the value. A comma always ends
        // the term and cannot be part of a value.
        const std::size_t equals = term.find('=');
        if (equals == std::string::npos) {
            why = (term.empty() ? std::string("an empty term") : term) + " is not KEY=VALUE; the keys are " + Keys
                + ", such as vid=0403,pid=6001";
            return filter;
        }
        const std::string key = Trimmed(term.substr(0, equals));
        const std::string value = Trimmed(term.substr(equals + 1));
        // Points at the flag of the key found, which serves both to refuse unknown keys and to
        // catch repeats. Keys are case-sensitive: VID is unknown.
        bool* given = key == "vid" ? &vid
            : key == "pid"         ? &pid
            : key == "serial"      ? &serial
            : key == "product"     ? &product
            : key == "path"        ? &path
                                   : nullptr;
        if (given == nullptr) {
            why = "unknown key " + (key.empty() ? std::string("''") : key) + "; the keys are " + Keys;
            return filter;
        }
        if (*given) {
            why = key + " is given twice";
            return filter;
        }
        *given = true;
        // An empty string in the filter means "not asked for", so accepting an empty value would
        // silently drop the condition.
        if (value.empty()) {
            why = key + " has no value";
            return filter;
        }
        if (key == "vid" || key == "pid") {
            const std::optional<unsigned> id = UsbId(value);
            if (!id) {
                why = key + "=" + value + " is not a USB id; give 1 to 4 hex digits, such as " + key
                    + (key == "vid" ? "=0403" : "=6001");
                return filter;
            }
            (key == "vid" ? filter.vendorId : filter.productId) = id;
        } else {
            (key == "serial" ? filter.serial : key == "product" ? filter.product : filter.path) = value;
        }
    } while (start != std::string::npos);
    return filter;
}

bool Matches(const PortFilter& filter, const PortInfo& port)
{
    // An unset id on the port differs from any set one, so a port that does not report its id
    // fails here.
    if (filter.vendorId && port.vendorId != filter.vendorId) return false;
    if (filter.productId && port.productId != filter.productId) return false;
    // The empty check is needed because the pattern * matches empty text, and a port without a
    // serial must not match.
    if (!filter.serial.empty() && (port.serialNumber.empty() || !NameMatches(filter.serial, port.serialNumber)))
        return false;
    if (!filter.product.empty() && (port.product.empty() || !NameMatches(filter.product, port.product))) return false;
    return true;
}

std::string BoardName(const PortInfo& port)
{
    return port.stableNames.empty() ? port.path : port.stableNames.front();
}

// Two passes: filters without a path go through the ports, then filters with a path go through the
// names that exist. Names from the first pass win when both reach the same device.
std::vector<std::string> MatchingPorts(const std::vector<PortFilter>& filters, const std::vector<PortInfo>& ports)
{
    std::vector<std::string> names;
    for (const PortInfo& port : ports) {
        for (const PortFilter& filter : filters) {
            if (filter.path.empty() && Matches(filter, port)) {
                names.push_back(BoardName(port));
                // One matching filter is enough; going on could add the same board twice.
                break;
            }
        }
    }
    for (const PortFilter& filter : filters) {
        if (filter.path.empty()) continue;
        const bool byIdentity = filter.vendorId || filter.productId || !filter.serial.empty()
            || !filter.product.empty();
        for (const std::string& path : PathsMatching(filter.path, ports)) {
            // Compares devices, not text, so a node already chosen under its by-id name is not
            // added again.
            if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SamePort(n, path); }))
                continue;
            // With identity keys, the path must lead to a listed port that has that identity. A
            // filter with only a path skips this and may select a name that is not in ports.
            if (byIdentity && std::none_of(ports.begin(), ports.end(), [&](const PortInfo& port) {
                    return Matches(filter, port) && SamePort(port.path, path);
                }))
                continue;
            names.push_back(path);
        }
    }
    return names;
}

bool SamePort(const std::string& a, const std::string& b)
{
    // Equal names count as the same port even when nothing by that name exists; different names
    // must both resolve.
    if (a == b) return true;
    // Links resolved: the standard library's equivalent() refuses device nodes.
    std::error_code ea, eb;
    const std::filesystem::path ra = std::filesystem::canonical(DevicePathFor(a), ea);
    const std::filesystem::path rb = std::filesystem::canonical(DevicePathFor(b), eb);
    return !ea && !eb && ra == rb;
}

}  // namespace quillmar
