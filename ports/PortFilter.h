// SPDX-License-Identifier: MIT
// Choosing boards among the ports present: --ports-matching filters, patterns, board names.
#pragma once

#include "PortDiscovery.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmar {

// --ports-matching: the USB identity every selected port shares. Each key
// given must match; a port that does not report that property does not.
struct PortFilter {
    std::string text;  // as given, for messages
    std::optional<unsigned> vendorId;
    std::optional<unsigned> productId;
    std::string serial;   // patterns: * any run, ? any one character,
    std::string product;  // letters of either case alike
    // A device path pattern, matched against the names that exist, links
    // included: /dev/ttyUSB*, /dev/serial/by-id/*FTDI*, COM*.
    std::string path;
};

// "vid=0403,pid=6001", "serial=A50*", "product=*FT232*", "path=/dev/ttyUSB*",
// combinable with commas. Empty `why` when the text is a filter; otherwise what is wrong.
PortFilter ParsePortFilter(const std::string& text, std::string& why);

// The USB identity alone: a path is matched by MatchingPorts.
bool Matches(const PortFilter& filter, const PortInfo& port);

// * any run, ? any one character, letters of either case alike.
bool NameMatches(const std::string& pattern, const std::string& text);

// The names that exist now and match a path pattern, sorted; on Windows,
// the ports present (`ports`) by their COM names.
std::vector<std::string> PathsMatching(const std::string& pattern, const std::vector<PortInfo>& ports);

// The name a board goes by in every message and result: its stable
// /dev/serial/by-id/ name where it has one, else its path.
std::string BoardName(const PortInfo& port);

// The boards the filters select among the ports present, by name, in the
// ports' order, then those found by a path, by the name that matched; a
// port that several filters match comes once. A path filter with other
// keys takes only the paths that lead to a port of that identity.
std::vector<std::string> MatchingPorts(const std::vector<PortFilter>& filters, const std::vector<PortInfo>& ports);

// Whether two port names open the same device (a by-id name and the node
// it leads to, say).
bool SamePort(const std::string& a, const std::string& b);

}  // namespace quillmar
